#pragma once

#include <wx/string.h>

#include <optional>

// The decimal separator of the user's region, as the system keeps it: on
// Windows the user's own number format, elsewhere what the locale variables
// say (DecimalSeparator.h); none when it is not known.
std::optional<wxString> UserDecimalSeparator();
