// Shows the progress window in its states and every box, in one language,
// one after the other, for tools/make-contact-sheets.sh to take their
// pictures: before each it writes "SHOT name x y width height" (the window
// on the screen with its frame) and waits for a line on stdin.
//   ui_gallery [catalog]      ("" or none: English)
#include "support/EveryBox.h"
#include "support/GtkBox.h"
#include "ui/Dialogs.h"
#include "ui/Messages.h"
#include "ui/OIFrame.h"
#include "ui/Translations.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace {

void Shot(const std::string& name, const wxRect& where)
{
    std::printf("SHOT %s %d %d %d %d\n", name.c_str(), where.x, where.y, where.width, where.height);
    std::fflush(stdout);
    std::string done;
    std::getline(std::cin, done);
}

// Until the window is drawn where the window manager put it.
void Settle()
{
    for (int i = 0; i < 10; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(30);
    }
}

void Windows()
{
    // The states the window shows a user, in the order of a run.
    const struct
    {
        const char* name;
        std::function<void(OIFrame&)> tell;
    } states[] = {
        {"1-window-waiting", [](OIFrame&) {}},
        {"2-window-progress",
         [](OIFrame& frame) {
             frame.ShowTotal(157286400);
             frame.ShowReceived(57147392);
         }},
        {"3-window-retry-in-22", [](OIFrame& frame) { frame.ShowStatus(StatusLine::RETRY, 22); }},
        {"4-window-retry-now", [](OIFrame& frame) { frame.ShowStatus(StatusLine::RETRY, 0); }},
        {"5-window-nothing-for-5", [](OIFrame& frame) { frame.ShowStatus(StatusLine::QUIET, 5); }},
        {"6-window-nothing-for-1", [](OIFrame& frame) { frame.ShowStatus(StatusLine::QUIET, 1); }},
    };
    auto* frame = new OIFrame;
    frame->Centre(wxBOTH);
    frame->ShowProgress();
    for (const auto& state : states) {
        state.tell(*frame);
        Settle();
        Shot(state.name, frame->GetScreenRect());
    }
    frame->Destroy();
    Settle();
}

void Boxes()
{
    int number = 0;
    for (const ShownBox& box : EVERY_BOX) {
        ++number;
        const std::string name = std::string(number < 10 ? "box-0" : "box-") + std::to_string(number);
        GtkBoxSeen seen;
        ReadNextGtkBox(seen, [&](const GtkBoxSeen& shown) {
            Shot(name, wxRect(shown.frameX, shown.frameY, shown.frameWidth, shown.frameHeight));
        });
        ShowMessageBox(box.message, box.caption, box.style);
    }
}

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp);
    // The toolkit takes no part of the command line.
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "ui_gallery: the toolkit could not start (is DISPLAY set?)\n");
        return 1;
    }
    InstallAssertHandler();
    const std::string catalog = argc > 1 ? argv[1] : "";
    if (!UseCatalog(catalog)) {
        std::fprintf(stderr, "ui_gallery: no catalog %s\n", catalog.c_str());
        return 2;
    }
    Windows();
    Boxes();
    wxEntryCleanup();
    return 0;
}
