/*
 * Decodes the PNG held in the program's memory and turns it into an icon; if decoding fails, the
 * caller gets an empty wxIcon.
 */
#include "ui/AppIcon.h"

#include "ui/AppIconData.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>

wxIcon LoadAppIcon()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream png(APP_ICON_PNG, APP_ICON_PNG_SIZE);
    const wxImage image(png, wxBITMAP_TYPE_PNG);
    wxIcon icon;
    if (image.IsOk())
        icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}
