#pragma once

#include <wx/string.h>

enum DeviceCheckResult
{
    DEVICE_FOUND = 0,
    DEVICE_MISSING = 1,
    DEVICE_LIST_EMPTY = 2,
};

// Matches the server's "#"-separated ids against the attached ids, each token
// as a case-sensitive substring; an empty token matches anything.
DeviceCheckResult MatchDeviceList(const wxString& deviceList, const wxString& attachedIds);
