#include "ui/Dialogs.h"

#include "ui/DialogTrace.h"
#include "ui/NativeBox.h"

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/translation.h>

int ShowMessageBox(const wxString& message, const wxString& caption, long style)
{
    const wxString shownMessage = wxGetTranslation(message);
    const wxString shownCaption = wxGetTranslation(caption);
    TraceMessageBox(shownCaption, shownMessage);
    // The icon wxMessageBox would choose.
    if (!(style & wxICON_NONE) && !(style & wxICON_MASK))
        style |= style & wxYES ? wxICON_QUESTION : wxICON_INFORMATION;
    return ShowNativeBox(shownMessage, shownCaption, style);
}

// wxTheApp is a downcast to wxApp, which a quiet run's console application is not.
void EndProgram()
{
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ExitMainLoop();
}

namespace {

void QuietAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    TraceAssert(wxString::Format("%s:%d %s: %s %s", file, line, func, cond, msg));
}

} // namespace

void InstallAssertHandler()
{
    wxSetAssertHandler(&QuietAssert);
}
