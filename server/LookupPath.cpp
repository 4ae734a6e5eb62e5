/*
 * Builds the query of the installer lookup and works out the whole-hour offset that the caller
 * passes in for its tz field.
 */
#include "server/LookupPath.h"

#include <wx/datetime.h>

std::string BuildLookupPath(bool developer, int utcOffsetHours)
{
    std::string path = "/?";
    path += "a=OnlineInstaller-Master";
    path += "&b=";
    path += LOOKUP_BUILD;
    path += "&o=";
    path += "win";
    path += "&tz=UTC+";
    path += std::to_string(utcOffsetHours);
    path += "&brand=";
    path += "QTX";
    if (developer)
        path += "&devel=1";
    return path;
}

int CurrentUtcOffsetHours()
{
    // One reading of the clock: two could straddle a second.
    const wxDateTime now = wxDateTime::Now();
    const wxTimeSpan offset = now.Subtract(now.ToUTC());
    const wxLongLong milliseconds = offset.GetMilliseconds();
    // Integer division drops the remainder at each step: 19800000 ms becomes 19800 s, 330 min, 5
    // h.
    return static_cast<int>(milliseconds.GetValue() / 1000 / 60 / 60);
}
