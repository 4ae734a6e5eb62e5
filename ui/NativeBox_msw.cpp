#include "ui/NativeBox.h"

#include "ui/BoxText.h"
#include "ui/Translations.h"

#include <wx/dcscreen.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include <windows.h>

namespace {

// The width the task dialog gives its text: 240 dialog units (of its message
// font) less the icon and three gaps of 5 units, and one more gap for its
// frame. The text comes broken into even lines no wider, which the task
// dialog then shows as they are, where its own measure of a long line could
// cut the end off under Wine.
WrappedText Wrapped(const wxString& message)
{
    wxScreenDC dc;
    dc.SetFont(wxMessageDialog::GetMessageFont());
    // What GdiGetCharDimensions gives the dialog as its unit.
    const int averageWidth = (dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").x / 26 + 1) / 2;
    const int gap = 5 * averageWidth / 4;
    const int width = 240 * averageWidth / 4 - wxSystemSettings::GetMetric(wxSYS_ICON_X) - 4 * gap;
    const LineBreaks breaks = CatalogInUse() == "ja" ? LineBreaks::PHRASES : LineBreaks::WORDS;
    return WrapBoxText(message, width, [&](const wxString& line) { return dc.GetTextExtent(line).x; }, breaks);
}

} // namespace

// Windows labels the buttons of its boxes in the user's UI language.
int ShowNativeBox(const wxString& message, const wxString& caption, long style)
{
    const WrappedText wrapped = Wrapped(message);
    if (wrapped.fits) {
        wxMessageDialog box(nullptr, wrapped.text, caption, style);
        return box.ShowModal() == wxID_OK ? wxOK : wxCANCEL;
    }
    // A word wider than the task dialog's line: the plain box grows for it.
    UINT type = (style & wxCANCEL ? MB_OKCANCEL : MB_OK) | MB_TASKMODAL | MB_SETFOREGROUND;
    type |= style & wxICON_QUESTION ? MB_ICONQUESTION : MB_ICONINFORMATION;
    return MessageBoxW(nullptr, message.wc_str(), caption.wc_str(), type) == IDOK ? wxOK : wxCANCEL;
}
