#include "ui/NativeBox.h"

#include "ui/BoxText.h"
#include "ui/Messages.h"
#include "ui/Translations.h"

#include <wx/dcscreen.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/translation.h>

namespace {

// GTK wraps a box's text at 60 of its font's average characters (Pango's,
// over the language's sample sentence) wherever the line happens to end. The
// text comes broken into even lines a little narrower, which GTK then shows
// as they are.
wxString Wrapped(const wxString& message)
{
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxString sample = "The quick brown fox jumps over the lazy dog.";
    const int width = dc.GetTextExtent(sample).x * 56 / static_cast<int>(sample.length());
    const LineBreaks breaks = CatalogInUse() == "ja" ? LineBreaks::PHRASES : LineBreaks::WORDS;
    return WrapBoxText(message, width, [&](const wxString& line) { return dc.GetTextExtent(line).x; }, breaks).text;
}

} // namespace

int ShowNativeBox(const wxString& message, const wxString& caption, long style)
{
    // English keeps GTK's own stock buttons. With labels of its own the
    // toolkit adds OK before Cancel, the reverse of GTK's order; its Yes/No
    // pair comes in GTK's order, so a box that asks gets OK and Cancel as Yes
    // and No.
    const bool translated = !CatalogInUse().empty();
    const bool asks = translated && (style & wxCANCEL);
    if (asks)
        style = (style & ~(wxOK | wxCANCEL)) | wxYES_NO;
    wxMessageDialog box(nullptr, Wrapped(message), caption, style);
    if (asks)
        box.SetYesNoLabels(wxGetTranslation(msg::OK_BUTTON), wxGetTranslation(msg::CANCEL_BUTTON));
    else if (translated)
        box.SetOKLabel(wxGetTranslation(msg::OK_BUTTON));
    const int pressed = box.ShowModal();
    return pressed == wxID_OK || pressed == wxID_YES ? wxOK : wxCANCEL;
}
