#include "ui/BoxText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

bool IsCjk(wxUniChar c)
{
    const auto u = c.GetValue();
    return (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) ||
           (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF);
}

bool IsIn(wxUniChar c, const wchar_t* set)
{
    for (; *set; ++set) {
        if (c == *set)
            return true;
    }
    return false;
}

// Characters a Chinese or Japanese line may not start with, or end with.
const wchar_t* const NO_LINE_START = L"、。，．！？：；）」』】〕〉》’”ー…‥々ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ";
const wchar_t* const NO_LINE_END = L"（「『【〔〈《‘“";
// Punctuation that ends a Japanese phrase.
const wchar_t* const PHRASE_END = L"、。，！？）」』)";

// Whatever the C library's locale.
bool IsLetter(wxUniChar c)
{
    const auto u = c.GetValue();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= 0xC0 && !IsCjk(c));
}

bool IsHiragana(wxUniChar c)
{
    return c.GetValue() >= 0x3041 && c.GetValue() <= 0x309F;
}

// A Japanese phrase ends with its particle and the next starts in kanji,
// katakana or Latin letters: "最新の|ドライバーの|ダウンロードを|開始できません".
// "を" is never part of a word; the other particles begin words too
// ("できません"), so they end a phrase only before another script.
bool EndsJapanesePhrase(wxUniChar c, wxUniChar next)
{
    if (IsIn(next, NO_LINE_START))
        return false;
    if (IsIn(c, PHRASE_END) || IsIn(next, NO_LINE_END) || next == '(' || c == L'を')
        return true;
    return IsIn(c, L"のにがはでとへもて") && !IsHiragana(next) && next != ' ';
}

// A piece of a paragraph that a line may end after.
struct Segment
{
    wxString text;
    bool space = false; // a space follows: kept within a line, dropped at its end
};

std::vector<Segment> Segments(const wxString& paragraph, LineBreaks breaks)
{
    std::vector<Segment> segments;
    Segment current;
    const size_t length = paragraph.length();
    for (size_t i = 0; i < length; ++i) {
        const wxUniChar c = paragraph[i];
        if (c == ' ') {
            // Japanese puts spaces around Latin words inside its phrases;
            // a word of one letter ("a", "z", "в") stays with the next one.
            const bool lineMayEnd =
                breaks == LineBreaks::WORDS
                    ? current.text.length() != 1 || !IsLetter(current.text[0])
                    : i > 0 && i + 1 < length && EndsJapanesePhrase(paragraph[i - 1], paragraph[i + 1]);
            if (lineMayEnd && !current.text.empty()) {
                current.space = true;
                segments.push_back(current);
                current = Segment();
            } else {
                current.text += c;
            }
            continue;
        }
        current.text += c;
        if (i + 1 >= length || paragraph[i + 1] == ' ')
            continue;
        const wxUniChar next = paragraph[i + 1];
        const bool breakAfter = breaks == LineBreaks::PHRASES
                                    ? EndsJapanesePhrase(c, next)
                                    : IsCjk(c) && IsCjk(next) && !IsIn(next, NO_LINE_START) && !IsIn(c, NO_LINE_END);
        if (breakAfter) {
            segments.push_back(current);
            current = Segment();
        }
    }
    if (!current.text.empty())
        segments.push_back(current);
    return segments;
}

struct Lines
{
    std::vector<wxString> lines;
    bool overflow = false;
    int widest = 0;
};

// The fewest lines that fit the width and, of those, the most even ones
// (the least sum of squared room left on each line, the last one too).
Lines Even(const std::vector<Segment>& segments, int width, const std::function<int(const wxString&)>& measure)
{
    struct Best
    {
        size_t lines = SIZE_MAX;
        double cost = 0;
        size_t from = 0; // where the last line starts
        bool overflow = false;
    };
    const size_t count = segments.size();
    std::vector<Best> best(count + 1);
    best[0].lines = 0;
    // The lines starting at each segment, as measured.
    std::vector<std::vector<std::pair<wxString, int>>> lines(count);
    for (size_t from = 0; from < count; ++from) {
        wxString line;
        for (size_t to = from; to < count; ++to) {
            line += (to == from ? "" : segments[to - 1].space ? " " : "") + segments[to].text;
            const int lineWidth = measure(line);
            // A segment wider than the width gets a line of its own.
            if (lineWidth > width && to > from)
                break;
            lines[from].emplace_back(line, lineWidth);
            if (lineWidth > width)
                break;
        }
    }
    for (size_t from = 0; from < count; ++from) {
        if (best[from].lines == SIZE_MAX)
            continue;
        for (size_t length = 0; length < lines[from].size(); ++length) {
            const int lineWidth = lines[from][length].second;
            const double room = width - lineWidth;
            const Best candidate{best[from].lines + 1, best[from].cost + (room > 0 ? room * room : 0), from,
                                 best[from].overflow || lineWidth > width};
            Best& end = best[from + length + 1];
            if (candidate.lines < end.lines || (candidate.lines == end.lines && candidate.cost < end.cost))
                end = candidate;
        }
    }
    Lines result;
    result.overflow = best[count].overflow;
    for (size_t end = count; end > 0; end = best[end].from) {
        const auto& [line, lineWidth] = lines[best[end].from][end - best[end].from - 1];
        result.lines.insert(result.lines.begin(), line);
        result.widest = std::max(result.widest, lineWidth);
    }
    if (result.lines.empty())
        result.lines.emplace_back();
    return result;
}

} // namespace

WrappedText WrapBoxText(const wxString& text, int width, const std::function<int(const wxString&)>& measure,
                        LineBreaks breaks)
{
    WrappedText wrapped;
    wrapped.fits = true;
    const wxString paragraphs = text;
    size_t start = 0;
    for (;;) {
        const size_t end = paragraphs.find('\n', start);
        const wxString paragraph = paragraphs.substr(start, end == wxString::npos ? wxString::npos : end - start);
        std::vector<Segment> segments = Segments(paragraph, breaks);
        // A phrase wider than a line breaks where the words allow.
        if (breaks == LineBreaks::PHRASES) {
            std::vector<Segment> narrower;
            for (const Segment& segment : segments) {
                if (measure(segment.text) <= width) {
                    narrower.push_back(segment);
                    continue;
                }
                std::vector<Segment> words = Segments(segment.text, LineBreaks::WORDS);
                words.back().space = segment.space;
                narrower.insert(narrower.end(), words.begin(), words.end());
            }
            segments = narrower;
        }
        const Lines lines = Even(segments, width, measure);
        for (const wxString& line : lines.lines)
            wrapped.text += (wrapped.text.empty() && start == 0 ? "" : "\n") + line;
        wrapped.fits = wrapped.fits && !lines.overflow;
        wrapped.widest = std::max(wrapped.widest, lines.widest);
        if (end == wxString::npos)
            break;
        start = end + 1;
    }
    return wrapped;
}
