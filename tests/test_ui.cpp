#include "support/GtkBox.h"
#include "support/PoFile.h"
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
    ~FrameFixture() { frame->Destroy(); }

    wxPanel* Panel() const { return static_cast<wxPanel*>(frame->GetChildren().front()); }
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
}

// English first, then every catalog; English again afterwards.
struct EveryLanguage
{
    std::vector<std::string> languages;
    EveryLanguage() : languages(SourceCatalogs()) { languages.insert(languages.begin(), ""); }
    ~EveryLanguage() { UseCatalog(""); }
};

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

TEST(ProgressWindow, InEveryLanguageShowsTheCatalogsTextsWholeWithTheLargestFigures)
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
        // The longest status line: an hour without a byte.
        f.frame->ShowStatus(StatusLine::QUIET, 3600);
        EXPECT_FALSE(f.frame->StatusLabel().empty()) << language;

        const wxRect client(f.frame->GetClientSize());
        for (wxStaticText* text : {f.Heading(), f.SizeText(), f.StatusText()}) {
            const wxSize extent = text->GetTextExtent(text->GetLabel());
            const wxRect control(text->GetPosition(), text->GetSize());
            EXPECT_LE(extent.x, control.width) << language << ": \"" << text->GetLabel() << "\" is cut off";
            EXPECT_LE(extent.y, control.height) << language << ": \"" << text->GetLabel() << "\" is cut off";
            EXPECT_TRUE(client.Contains(control))
                << language << ": \"" << text->GetLabel() << "\" reaches out of the window";
        }
        // The window fits on the smallest screens users have.
        EXPECT_LE(f.frame->GetSize().x, 1024) << language;
    }
}

TEST(MessageBoxes, InEveryLanguageGtkShowsTheCatalogsWordsOnTheBoxAndItsButtonsAndWrapsTheText)
{
    EveryLanguage every;
    const int screenWidth = wxGetDisplaySize().x;
    for (const std::string& language : every.languages) {
        ASSERT_TRUE(UseCatalog(language)) << language;
        GtkBoxSeen seen;
        ReadNextGtkBox(seen);
        EXPECT_EQ(ShowMessageBox(msg::SIGN_IN_FIRST, msg::CONFIRM, wxOK | wxCANCEL), wxCANCEL) << language;
        ASSERT_TRUE(seen.found) << language;
        EXPECT_EQ(seen.title, Translation(language, msg::CONFIRM));
        EXPECT_EQ(seen.message, Translation(language, msg::SIGN_IN_FIRST));
        std::vector<std::string> buttons{Translation(language, msg::CANCEL_BUTTON), Translation(language, msg::OK_BUTTON)};
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(seen.buttons, buttons) << language;
        EXPECT_GT(seen.messageLines, 1) << language << ": the long text is not wrapped";
        EXPECT_TRUE(seen.messageFits) << language;
        EXPECT_LT(seen.width, screenWidth / 2) << language;
    }
}

} // namespace
