#pragma once

#include <wx/string.h>

enum DeviceCheckResult
{
    DEVICE_FOUND = 0,
    DEVICE_MISSING = 1,
    DEVICE_LIST_EMPTY = 2,
    // The list's answer was a web page, most likely a network's sign-in page:
    // no list to match against. MatchDeviceList never gives it.
    DEVICE_SIGN_IN_PAGE = 3,
};

// Matches the server's "#"-separated ids against the attached ids, each token
// as a case-sensitive substring; an empty token matches anything.
DeviceCheckResult MatchDeviceList(const wxString& deviceList, const wxString& attachedIds);
