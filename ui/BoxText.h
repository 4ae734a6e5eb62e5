#pragma once

#include <wx/string.h>

#include <functional>

// A box's text broken into lines before the box is shown, so that the box
// neither cuts it nor leaves a word alone on the last line: each paragraph
// (the text's own "\n") in as few lines as fit the width, and those lines as
// even as that number of lines allows. Pure: the caller measures.

// Where a line may end.
enum class LineBreaks
{
    // At a space but after a word of one letter, and between any two
    // Chinese or Japanese characters but those that may not start or end a
    // line (closing punctuation, small kana, opening brackets).
    WORDS,
    // Japanese, between phrases as a reader takes them apart: after
    // punctuation ("、", "。", closing brackets), before an opening one, and
    // where hiragana give way to kanji, katakana or Latin letters; inside a
    // phrase only where it is wider than a line.
    PHRASES,
};

struct WrappedText
{
    wxString text;      // the lines, joined by "\n"
    bool fits = false;  // every line within the width; false when a word is wider
    int widest = 0;     // the widest line, as measured
};

// measure: the width of a line of text in the box's font, in pixels.
WrappedText WrapBoxText(const wxString& text, int width, const std::function<int(const wxString&)>& measure,
                        LineBreaks breaks);
