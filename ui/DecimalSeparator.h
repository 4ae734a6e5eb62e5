#pragma once

#include <wx/string.h>

#include <optional>
#include <string>

// The decimal separator of the figures by where the user lives, where that is
// known: "0.5 / 1.0 MB" for a Spanish speaker in Mexico, "0,5 / 1,0 MB" in
// Spain. Pure functions; the platform's own answer is in UserRegion.h.

// The separator people write in a locale name's or language tag's region
// ("es_MX.UTF-8", "es-419", "de-CH"), else in its language; none for a
// language this table does not know. The table follows the C library's
// locales, which Linux programs format by.
std::optional<std::string> DecimalSeparatorOf(const std::string& localeOrTag);

// The locale the C library formats numbers by: the first set of LC_ALL,
// LC_NUMERIC and LANG; "" when none is, or it is C or POSIX. Null for an
// unset variable.
std::string NumericLocaleFromVariables(const char* lcAll, const char* lcNumeric, const char* lang);

// A translation of the figures' format ("%s,%s / %s,%s MB") with the
// separator between each whole and its tenths replaced by another.
wxString WithDecimalSeparator(const wxString& format, const wxString& separator);
