#pragma once

#include <wx/string.h>

// What the line under the bar says while the count cannot move.
enum class StatusLine
{
    NONE,  // bytes arrive: the line is empty
    RETRY, // the next attempt starts in seconds (0 or less: now)
    QUIET, // nothing has arrived for seconds
};

// The line, in the user's language.
wxString DownloadStatusText(StatusLine line, int seconds);
