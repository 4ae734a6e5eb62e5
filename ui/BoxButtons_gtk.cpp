/*
 * Puts translated OK and Cancel labels on a box, but only while a catalog is in use.
 */
#include "ui/BoxButtons.h"

#include "ui/Messages.h"
#include "ui/Translations.h"

#include <wx/msgdlg.h>
#include <wx/translation.h>

void LabelBoxButtons(wxMessageDialog& box)
{
    // English keeps GTK's own stock buttons.
    if (!CatalogInUse().empty())
        box.SetOKCancelLabels(wxGetTranslation(msg::OK_BUTTON), wxGetTranslation(msg::CANCEL_BUTTON));
}
