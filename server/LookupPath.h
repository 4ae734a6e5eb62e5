#pragma once

#include <string>

// The build the lookup names, fixed by the protocol whatever the program's
// own version is: the update server knows no other.
constexpr const char* LOOKUP_BUILD = "000.000.000.001";

// The path and query of the installer lookup request.
std::string BuildLookupPath(bool developer, int utcOffsetHours);

// The local offset east of UTC in whole hours, daylight saving included,
// truncated toward zero (+5:30 gives 5, -3:30 gives -3).
int CurrentUtcOffsetHours();
