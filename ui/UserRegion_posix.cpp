#include "ui/UserRegion.h"

#include "ui/DecimalSeparator.h"

#include <cstdlib>

std::optional<wxString> UserDecimalSeparator()
{
    const std::optional<std::string> separator = DecimalSeparatorOf(
        NumericLocaleFromVariables(std::getenv("LC_ALL"), std::getenv("LC_NUMERIC"), std::getenv("LANG")));
    if (!separator)
        return std::nullopt;
    return wxString::FromUTF8(*separator);
}
