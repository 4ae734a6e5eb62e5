#include "ui/Translations.h"

#include "ui/CatalogData.h"
#include "ui/LanguageChoice.h"
#include "ui/TextRendering.h"
#include "ui/UserLanguages.h"
#include "ui/UserRegion.h"

#include <wx/arrstr.h>
#include <wx/translation.h>

namespace {

constexpr const char* DOMAIN = "onlineinstaller";

std::string g_inUse;
wxString g_decimalSeparator;

const EmbeddedCatalog* FindCatalog(const wxString& name)
{
    for (std::size_t i = 0; i < EMBEDDED_CATALOG_COUNT; ++i) {
        if (name == EMBEDDED_CATALOGS[i].name)
            return &EMBEDDED_CATALOGS[i];
    }
    return nullptr;
}

// The only place the toolkit may take catalogs from: the program itself,
// never a file.
class BuiltInLoader : public wxTranslationsLoader
{
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override
    {
        const EmbeddedCatalog* catalog = domain == DOMAIN ? FindCatalog(lang) : nullptr;
        if (!catalog)
            return nullptr;
        // The buffer only points at the embedded bytes and does not free them, so they must stay
        // in place as long as the catalog uses them.
        return wxMsgCatalog::CreateFromData(
            wxScopedCharBuffer::CreateNonOwned(reinterpret_cast<const char*>(catalog->mo), catalog->size), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        wxArrayString names;
        if (domain == DOMAIN) {
            for (std::size_t i = 0; i < EMBEDDED_CATALOG_COUNT; ++i)
                names.push_back(EMBEDDED_CATALOGS[i].name);
        }
        return names;
    }
};

} // namespace

std::vector<std::string> BuiltInCatalogs()
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < EMBEDDED_CATALOG_COUNT; ++i)
        names.emplace_back(EMBEDDED_CATALOGS[i].name);
    return names;
}

bool UseCatalog(const std::string& name)
{
    g_inUse.clear();
    // The old translations go first, so an unknown name leaves the texts in English.
    wxTranslations::Set(nullptr);
    const bool known = name.empty() || FindCatalog(name);
    if (!name.empty() && known) {
        auto* translations = new wxTranslations;
        // The translations object owns its loader, and Set below hands that object to the toolkit.
        // The loader must be in place before AddCatalog, which loads through it.
        translations->SetLoader(new BuiltInLoader);
        translations->SetLanguage(name);
        wxTranslations::Set(translations);
        if (translations->AddCatalog(DOMAIN))
            g_inUse = name;
        else
            wxTranslations::Set(nullptr);
    }
    // Passes on what is really in use: after a failed load the renderer hears English, not the
    // name asked for.
    SetTextLanguage(g_inUse);
    return known && g_inUse == name;
}

std::string UseUserLanguage()
{
    UseCatalog(ChooseCatalog(UserUiLanguages(), BuiltInCatalogs()));
    UseDecimalSeparator(UserDecimalSeparator().value_or(wxString()));
    return g_inUse;
}

void UseDecimalSeparator(const wxString& separator)
{
    g_decimalSeparator = separator;
}

const wxString& DecimalSeparatorInUse()
{
    return g_decimalSeparator;
}

const std::string& CatalogInUse()
{
    return g_inUse;
}

wxString Translate(const msg::PluralText& text, int count)
{
    return wxGetTranslation(text.singular, text.plural, static_cast<unsigned>(count));
}
