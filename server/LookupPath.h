#pragma once

#include <wx/string.h>

// The path and query of the installer lookup request.
wxString BuildLookupPath(bool developer, int utcOffsetHours);

// The local offset east of UTC in whole hours, daylight saving included,
// truncated toward zero (+5:30 gives 5, -3:30 gives -3).
int CurrentUtcOffsetHours();
