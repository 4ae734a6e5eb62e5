#include "ui/TextRendering.h"

#include "ui/Translations.h"

#include <wx/fontenum.h>
#include <wx/settings.h>

// Windows picks the glyphs by the typeface.
void SetTextLanguage(const std::string&) {}

wxString WindowTextFace()
{
    // Arial has no Japanese or Chinese: the faces Windows itself shows these
    // languages in, newest first, else its own UI font.
    static const struct
    {
        const char* catalog;
        const char* faces[3];
    } OWN_SCRIPT[] = {
        {"ja", {"Yu Gothic UI", "Meiryo UI", "MS UI Gothic"}},
        {"zh_CN", {"Microsoft YaHei UI", "Microsoft YaHei", "SimSun"}},
    };
    for (const auto& language : OWN_SCRIPT) {
        if (CatalogInUse() != language.catalog)
            continue;
        for (const char* face : language.faces) {
            if (wxFontEnumerator::IsValidFacename(face))
                return face;
        }
        return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetFaceName();
    }
    return "Arial";
}
