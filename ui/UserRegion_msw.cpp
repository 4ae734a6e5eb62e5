#include "ui/UserRegion.h"

#include <windows.h>

#include <winnls.h>

std::optional<wxString> UserDecimalSeparator()
{
    // The user's region with any change they made to its number format.
    wchar_t separator[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) <= 1)
        return std::nullopt;
    return wxString(separator);
}
