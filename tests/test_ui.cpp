#include "support/EveryBox.h"
#include "support/GtkBox.h"
#include "support/PoFile.h"
#include "ui/BoxText.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/OIFrame.h"
#include "ui/Translations.h"

#include <gtest/gtest.h>

#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {

// A frame under test, destroyed with the test.
struct FrameFixture
{
    FrameFixture() : frame(new OIFrame) {}
    // wxWidgets frames are ended with Destroy() and not with delete, as events may still be
    // pending for them.
    ~FrameFixture() { frame->Destroy(); }

    wxPanel* Panel() const { return static_cast<wxPanel*>(frame->GetChildren().front()); }
    // Children are listed in the order they were created: heading, gauge, size text, status line.
    // The casts below are unchecked, so a control added in between breaks these accessors.
    wxWindow* Child(size_t index) const
    {
        auto it = Panel()->GetChildren().begin();
        std::advance(it, index);
        return *it;
    }
    wxStaticText* Heading() const { return static_cast<wxStaticText*>(Child(0)); }
    wxGauge* Gauge() const { return static_cast<wxGauge*>(Child(1)); }
    wxStaticText* SizeText() const { return static_cast<wxStaticText*>(Child(2)); }
    wxStaticText* StatusText() const { return static_cast<wxStaticText*>(Child(3)); }

    OIFrame* frame;
};

TEST(ProgressWindow, IsBuiltHiddenFixedSizeAndLaidOutFromTheHeadingWidth)
{
    FrameFixture f;
    EXPECT_FALSE(f.frame->IsShown());
    EXPECT_EQ(f.frame->GetTitle(), msg::TITLE);
    EXPECT_FALSE(f.frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(f.frame->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(f.frame->HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(f.frame->HasFlag(wxCLOSE_BOX));
    ASSERT_EQ(f.frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(f.frame->GetIcons().GetIconByIndex(0).GetWidth(), 48);

    EXPECT_EQ(f.Heading()->GetLabel(), msg::HEADING);
    EXPECT_EQ(f.SizeText()->GetLabel(), "");
    EXPECT_EQ(f.Gauge()->GetRange(), 0);
    EXPECT_EQ(f.Gauge()->GetValue(), 0);

    const int width = f.Heading()->GetSize().GetWidth() + 40; // the heading row with its borders
    EXPECT_EQ(f.Gauge()->GetSize(), wxSize(static_cast<int>(width * 0.62), 25));
    EXPECT_EQ(f.SizeText()->GetSize(), wxSize(static_cast<int>(width * 0.25), 25));
    const int gaugeRow = static_cast<int>(width * 0.62) + 20 + static_cast<int>(width * 0.25) + 40;
    // The status line's room is there from the start: the window never jumps.
    EXPECT_EQ(f.frame->GetClientSize(), wxSize(std::max(width, gaugeRow), 120));
    EXPECT_EQ(f.SizeText()->GetPosition().x, f.Gauge()->GetPosition().x + f.Gauge()->GetSize().GetWidth() + 20);
    EXPECT_EQ(f.StatusText()->GetLabel(), "");
    // Top 80, height 20 and a border of 20 below make up the client height of 120.
    EXPECT_EQ(f.StatusText()->GetRect(), wxRect(20, 80, std::max(width, gaugeRow) - 40, 20));
}

TEST(ProgressWindow, ShowsAndHidesWithoutLosingItsState)
{
    FrameFixture f;
    f.frame->ShowProgress();
    EXPECT_TRUE(f.frame->IsShown());
    EXPECT_TRUE(f.Panel()->IsShown());
    EXPECT_EQ(f.Gauge()->GetValue(), 0);

    f.frame->ShowTotal(1048576);
    f.frame->HideProgress();
    const wxSize hiddenSize = f.frame->GetSize();
    f.frame->HideProgress();
    EXPECT_FALSE(f.frame->IsShown());
    EXPECT_FALSE(f.Panel()->IsShown());
    EXPECT_EQ(f.frame->GetSize(), hiddenSize);
    EXPECT_EQ(f.frame->Progress().Total(), 1048576);
}

// What the window is told, in order: a total (T) or a count received (R).
struct Told
{
    enum Kind
    {
        T,
        R
    } kind;
    std::int64_t bytes;
};

TEST(ProgressWindow, FollowsTheTotalAndTheCountReceived)
{
    struct Case
    {
        const char* name;
        std::vector<Told> told;
        const char* label;
        int range;
        int value;
        bool collapsed;
    };
    const Told::Kind T = Told::T, R = Told::R;
    const Case cases[] = {
        {"half of a megabyte", {{T, 1048576}, {R, 524288}}, "0.5 / 1.0 MB", 1048576, 524288, false},
        {"count reaches the total", {{T, 1048576}, {R, 1048576}}, "1.0 / 1.0 MB", 1048576, 1048576, true},
        {"collapsed stays collapsed", {{T, 10}, {R, 10}, {R, 5}}, "0.0 / 0.0 MB", 10, 5, true},
        {"the file started over", {{T, 3145728}, {R, 2097152}, {R, 0}}, "0.0 / 3.0 MB", 3145728, 0, false},
        {"no total yet", {{R, 3145728}}, "3.0 / 0.0 MB", 0, 0, false},
        {"largest total", {{T, 2147483647}, {R, 1073741824}}, "1024.0 / 2048.0 MB", 2147483647, 1073741824, false},
        // Counts the window cannot show stay within what it can.
        {"more than the total", {{T, 1048576}, {R, 2000000}}, "1.9 / 1.0 MB", 1048576, 1048576, false},
        {"a negative total", {{T, -1}, {R, 524288}}, "0.5 / 0.0 MB", 0, 0, false},
        {"past 32 bits", {{T, std::int64_t(1) << 32}, {R, std::int64_t(3) << 30}}, "3072.0 / 4096.0 MB", 2147483647,
         2147483647, false},
    };
    for (const Case& c : cases) {
        FrameFixture f;
        f.frame->ShowProgress();
        for (const Told& told : c.told) {
            if (told.kind == T)
                f.frame->ShowTotal(told.bytes);
            else
                f.frame->ShowReceived(told.bytes);
        }
        EXPECT_EQ(f.frame->SizeLabel(), c.label) << c.name;
        EXPECT_EQ(f.frame->Progress().Range(), c.range) << c.name;
        EXPECT_EQ(f.frame->Progress().Value(), c.value) << c.name;
        EXPECT_EQ(f.frame->IsCollapsed(), c.collapsed) << c.name;
        EXPECT_EQ(f.Panel()->IsShown(), !c.collapsed) << c.name;
        EXPECT_TRUE(f.frame->IsShown()) << c.name;
        // The control gets what it accepts; without a total it pulses.
        if (c.range > 0) {
            EXPECT_EQ(f.Gauge()->GetRange(), c.range) << c.name;
            EXPECT_EQ(f.Gauge()->GetValue(), c.value) << c.name;
        }
        if (c.collapsed) {
            EXPECT_LT(f.frame->GetClientSize().GetHeight(), 95) << c.name;
        }
    }
}

// While the count cannot move, the line under the bar says why, in the
// window; the bar and the figures stay as they were, and the line goes once
// the worker says bytes arrive again.
TEST(ProgressWindow, StatusLineSaysWhatTheDownloadWaitsFor)
{
    struct Shown
    {
        StatusLine line;
        int seconds;
    };
    const StatusLine RETRY = StatusLine::RETRY, QUIET = StatusLine::QUIET, NONE = StatusLine::NONE;
    struct Case
    {
        std::vector<Shown> shown;
        const char* status;
    };
    const Case cases[] = {
        {{{RETRY, 7}}, "Connection lost. Trying again in 7 s."},
        {{{RETRY, 7}, {RETRY, 6}}, "Connection lost. Trying again in 6 s."},
        {{{RETRY, 1}, {RETRY, 0}}, "Connection lost. Trying again now..."},
        {{{QUIET, 12}}, "Nothing has arrived for 12 s. Still trying..."},
        {{{QUIET, 12}, {NONE, 0}}, ""},
        {{{RETRY, 0}, {NONE, 0}}, ""},
    };
    for (const Case& c : cases) {
        FrameFixture f;
        f.frame->ShowProgress();
        f.frame->ShowTotal(1048576);
        f.frame->ShowReceived(524288);
        const wxRect gauge = f.Gauge()->GetRect(), size = f.SizeText()->GetRect();
        std::string sequence;
        for (const Shown& shown : c.shown) {
            f.frame->ShowStatus(shown.line, shown.seconds);
            sequence += " " + std::to_string(static_cast<int>(shown.line)) + ":" + std::to_string(shown.seconds);
        }
        EXPECT_EQ(f.frame->StatusLabel(), c.status) << sequence;
        EXPECT_EQ(f.StatusText()->GetLabel(), c.status) << sequence;
        EXPECT_EQ(f.frame->SizeLabel(), "0.5 / 1.0 MB") << sequence;
        EXPECT_EQ(f.Gauge()->GetRect(), gauge) << sequence;
        EXPECT_EQ(f.SizeText()->GetRect(), size) << sequence;
        EXPECT_TRUE(f.StatusText()->IsShown()) << sequence;
        // The whole line fits the window.
        EXPECT_LE(f.StatusText()->GetTextExtent(c.status).GetWidth(), f.StatusText()->GetSize().GetWidth()) << sequence;
    }
    // A download that goes on from an earlier run's part says so until the
    // line has something else to say.
    FrameFixture f;
    f.frame->ShowProgress();
    f.frame->ShowTotal(209715200);
    f.frame->ShowReceived(167772160);
    f.frame->ShowResumedFrom(167772160);
    EXPECT_EQ(f.frame->StatusLabel(), "Resuming from 160.0 MB");
    EXPECT_EQ(f.frame->SizeLabel(), "160.0 / 200.0 MB");
    f.frame->ShowStatus(StatusLine::RETRY, 3);
    f.frame->ShowStatus(StatusLine::NONE, 0);
    EXPECT_EQ(f.frame->StatusLabel(), "");
}

// English first, then every catalog; English again afterwards.
struct EveryLanguage
{
    std::vector<std::string> languages;
    // The empty name selects the untranslated texts; putting it first lets the same loop cover
    // English.
    EveryLanguage() : languages(SourceCatalogs()) { languages.insert(languages.begin(), ""); }
    // Runs also when an ASSERT leaves the test early, so the next test does not inherit a
    // language.
    ~EveryLanguage() { UseCatalog(""); }
};

// Makes a label comparable with the UTF-8 text that Translation() returns, whatever the locale.
std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

TEST(ProgressWindow, InEveryLanguageShowsTheCatalogsTextsWholeWithTheLargestFiguresAndEveryPluralForm)
{
    EveryLanguage every;
    for (const std::string& language : every.languages) {
        ASSERT_TRUE(UseCatalog(language)) << language;
        FrameFixture f;
        EXPECT_EQ(Utf8(f.frame->GetTitle()), Translation(language, msg::TITLE));
        EXPECT_EQ(Utf8(f.Heading()->GetLabel()), Translation(language, msg::HEADING));
        f.frame->ShowProgress();
        f.frame->ShowTotal(2147483647);
        f.frame->ShowReceived(2147483646);
        ASSERT_FALSE(f.frame->IsCollapsed()) << language;
        EXPECT_NE(f.frame->SizeLabel().Find("2048"), wxNOT_FOUND) << language;

        const wxRect client(f.frame->GetClientSize());
        const auto whole = [&](wxStaticText* text) {
            const wxSize extent = text->GetTextExtent(text->GetLabel());
            const wxRect control(text->GetPosition(), text->GetSize());
            EXPECT_LE(extent.x, control.width) << language << ": \"" << text->GetLabel() << "\" is cut off";
            EXPECT_LE(extent.y, control.height) << language << ": \"" << text->GetLabel() << "\" is cut off";
            EXPECT_TRUE(client.Contains(control))
                << language << ": \"" << text->GetLabel() << "\" reaches out of the window";
        };
        whole(f.Heading());
        whole(f.SizeText());
        // The status lines in the forms each count takes (one, few and many
        // in Polish and Russian), and the longest: an hour without a byte.
        const StatusLine RETRY = StatusLine::RETRY, QUIET = StatusLine::QUIET;
        for (const auto& [line, seconds] : {std::pair(RETRY, 1), std::pair(RETRY, 2), std::pair(RETRY, 5),
                                            std::pair(RETRY, 22), std::pair(RETRY, 0), std::pair(QUIET, 1),
                                            std::pair(QUIET, 2), std::pair(QUIET, 5), std::pair(QUIET, 22),
                                            std::pair(QUIET, 3600)}) {
            const std::string status = (line == RETRY ? "RETRY " : "QUIET ") + std::to_string(seconds);
            f.frame->ShowStatus(line, seconds);
            const wxString shown = f.frame->StatusLabel();
            EXPECT_FALSE(shown.empty()) << language << " " << status;
            if (seconds != 0) {
                EXPECT_NE(shown.Find(std::to_string(seconds)), wxNOT_FOUND) << language << " " << status << ": " << shown;
            }
            whole(f.StatusText());
        }
        f.frame->ShowResumedFrom(2147483646);
        EXPECT_NE(f.frame->StatusLabel().Find("2048"), wxNOT_FOUND) << language << ": " << f.frame->StatusLabel();
        EXPECT_EQ(Utf8(f.frame->StatusLabel()), Utf8(FormatResumingLabel(2147483646))) << language;
        whole(f.StatusText());
        // The window fits on the smallest screens users have.
        EXPECT_LE(f.frame->GetSize().x, 1024) << language;
    }
}

// Line breaking on its own, with a font where a Chinese or Japanese
// character is 20 pixels wide and any other 10.
TEST(BoxText, ParagraphsBreakIntoEvenLinesWhereTheirLanguageAllows)
{
    const auto measure = [](const wxString& line) {
        int width = 0;
        for (const wxUniChar c : line)
            width += c.GetValue() >= 0x3000 ? 20 : 10;
        return width;
    };
    struct Case
    {
        const char* name;
        const wchar_t* text;
        int width;
        LineBreaks breaks;
        const wchar_t* lines;
        bool fits;
    };
    const Case cases[] = {
        {"one line when it fits", L"aaaa bbbb cccc dddd", 190, LineBreaks::WORDS, L"aaaa bbbb cccc dddd", true},
        {"no word alone on the last line", L"aaaa bbbb cccc dddd", 150, LineBreaks::WORDS, L"aaaa bbbb\ncccc dddd", true},
        {"as few lines as fit", L"aa bb cc dd ee ff gg", 80, LineBreaks::WORDS, L"aa bb\ncc dd\nee ff gg", true},
        {"the text's own breaks stay", L"aa bb\ncc\n\ndd", 1000, LineBreaks::WORDS, L"aa bb\ncc\n\ndd", true},
        {"a one-letter word stays with the next", L"xxxxx a yyyyy", 70, LineBreaks::WORDS, L"xxxxx\na yyyyy", true},
        {"a word wider than a line", L"supercalifragilistic ok", 100, LineBreaks::WORDS, L"supercalifragilistic\nok", false},
        {"Chinese between characters, no line starts with 。", L"一二三四五。六七八", 100, LineBreaks::WORDS,
         L"一二三四\n五。六七八", true},
        {"Japanese as characters", L"ダウンロードを開始できませんでした。", 200, LineBreaks::WORDS,
         L"ダウンロードを開始\nできませんでした。", true},
        {"Japanese between phrases", L"ダウンロードを開始できませんでした。", 220, LineBreaks::PHRASES,
         L"ダウンロードを\n開始できませんでした。", true},
        {"Japanese after を", L"インストールをやり直してください", 200, LineBreaks::PHRASES,
         L"インストールを\nやり直してください", true},
        {"Japanese keeps a Latin word in its phrase", L"最新の Reruruv ドライバーの問題", 240, LineBreaks::PHRASES,
         L"最新の\nReruruv ドライバーの問題", true},
        {"Japanese phrase wider than a line", L"ダウンロードできませんでした", 200, LineBreaks::PHRASES,
         L"ダウンロードで\nきませんでした", true},
    };
    for (const Case& c : cases) {
        const WrappedText wrapped = WrapBoxText(c.text, c.width, measure, c.breaks);
        EXPECT_EQ(wrapped.text, wxString(c.lines)) << c.name;
        EXPECT_EQ(wrapped.fits, c.fits) << c.name;
        int widest = 0;
        for (const wxString& line : wxSplit(wrapped.text, '\n', '\0'))
            widest = std::max(widest, measure(line));
        EXPECT_EQ(wrapped.widest, widest) << c.name;
    }
}

// The texts without their spaces and line breaks: what a box shows, however
// it breaks the lines.
std::string Squeezed(const std::string& text)
{
    std::string squeezed;
    for (const char c : text) {
        if (c != ' ' && c != '\n')
            squeezed.push_back(c);
    }
    return squeezed;
}

// The box's lines, paragraph by paragraph of the text it was given.
std::vector<std::vector<std::string>> Paragraphs(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::vector<std::string>> paragraphs;
    size_t line = 0;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string paragraph = Squeezed(text.substr(start, end - start));
        paragraphs.emplace_back();
        std::string shown;
        while (line < lines.size() && shown.size() < paragraph.size()) {
            paragraphs.back().push_back(lines[line]);
            shown += Squeezed(lines[line++]);
        }
        start = end + 1;
    }
    return paragraphs;
}

// Every box of every language as GTK draws it: the catalog's caption and
// text, whole, in even lines that leave no word alone at the end of a
// paragraph (and break Japanese between phrases, not inside words), and the
// catalog's buttons in GTK's order, Cancel before OK.
TEST(MessageBoxes, InEveryLanguageGtkShowsEachBoxWholeInEvenLinesWithTheCatalogsButtonsInGtksOrder)
{
    EveryLanguage every;
    const int screenWidth = wxGetDisplaySize().x;
    for (const std::string& language : every.languages) {
        ASSERT_TRUE(UseCatalog(language)) << language;
        for (const ShownBox& box : EVERY_BOX) {
            const bool asks = box.style & wxCANCEL;
            const char* caption = box.caption;
            const char* english = box.message;
            const std::string text = Translation(language, english);
            const std::string where = (language.empty() ? "en" : language) + ": " + text;
            GtkBoxSeen seen;
            ReadNextGtkBox(seen);
            EXPECT_EQ(ShowMessageBox(english, caption, box.style), wxCANCEL) << where;
            ASSERT_TRUE(seen.found) << where;
            EXPECT_EQ(seen.title, Translation(language, caption)) << where;
            EXPECT_EQ(Squeezed(seen.message), Squeezed(text)) << where;
            std::vector<std::string> buttons{Translation(language, msg::OK_BUTTON)};
            if (asks)
                buttons.insert(buttons.begin(), Translation(language, msg::CANCEL_BUTTON));
            EXPECT_EQ(seen.buttons, buttons) << where;
            EXPECT_TRUE(seen.messageFits) << where;
            EXPECT_LT(seen.width, screenWidth / 2) << where;
            if (english == msg::SIGN_IN_FIRST) {
                EXPECT_GT(seen.messageLines, 1) << where << ": the long text is not wrapped";
            }
            for (const std::vector<std::string>& paragraph : Paragraphs(seen.lines, text)) {
                std::string lines;
                for (const std::string& line : paragraph)
                    lines += "\n  |" + line + "|";
                if (paragraph.size() < 2)
                    continue;
                if (language == "ja") {
                    // Each line but the last ends a phrase: after punctuation,
                    // before a bracket, or where hiragana end and another
                    // script begins; never inside a katakana word ("ホテ|ル")
                    // or an inflection ("してくださ|い").
                    for (size_t i = 0; i + 1 < paragraph.size(); ++i) {
                        const wxString line = wxString::FromUTF8(paragraph[i]);
                        const wxString next = wxString::FromUTF8(paragraph[i + 1]);
                        const wxUniChar last = line.Last(), first = next[0];
                        const auto hiragana = [](wxUniChar c) { return c >= 0x3041 && c <= 0x309F; };
                        const bool phraseEnd = wxString(L"、。)）」").Find(last) != wxNOT_FOUND || first == '(' ||
                                               first == L'（' || (hiragana(last) && !hiragana(first) && first != L'ー');
                        EXPECT_TRUE(phraseEnd) << where << ": a line ends inside a phrase:" << lines;
                    }
                } else if (language != "zh_CN") {
                    EXPECT_NE(paragraph.back().find(' '), std::string::npos) << where << ": one word alone:" << lines;
                }
            }
        }
    }
}

} // namespace
