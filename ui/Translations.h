#pragma once

#include "ui/Messages.h"

#include <wx/string.h>

#include <string>
#include <vector>

// The texts of ui/Messages.h in the user's language, through the toolkit's
// translation lookup (wxGetTranslation). The catalogs are built into the
// program, so none can be missing or planted beside it; English, the texts as
// written, needs none.

// The catalogs built in, by the names of their .po files ("de", "pt_BR"), sorted.
std::vector<std::string> BuiltInCatalogs();

// From now on every text is looked up in this catalog; "" means English.
// False, and English, for a name that is not built in.
bool UseCatalog(const std::string& name);

// Uses the catalog of the user's UI language (English when none fits) and
// the decimal separator of the user's region, and returns the catalog's
// name. Called once at start-up, before any window.
std::string UseUserLanguage();

// The figures' decimal separator from now on; "" means the catalog's.
void UseDecimalSeparator(const wxString& separator);
const wxString& DecimalSeparatorInUse();

// The catalog in use; "" for English.
const std::string& CatalogInUse();

// A text with a count in the form the language of the catalog in use gives
// that count (English: the singular for 1, else the plural). The count is
// not put in: Format does that.
wxString Translate(const msg::PluralText& text, int count);
