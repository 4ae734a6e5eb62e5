#include "ui/Dialogs.h"

#include "ui/DialogTrace.h"

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/msgdlg.h>


int ShowMessageBox(const wxString& message, const wxString& caption, long style)
{
    TraceMessageBox(caption, message);
    return wxMessageBox(message, caption, style, nullptr, -1, -1);
}

void EndProgram()
{
    wxTheApp->ExitMainLoop();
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
