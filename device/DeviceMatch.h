#pragma once

#include <string>

enum DeviceCheckResult
{
    DEVICE_FOUND = 0,
    DEVICE_MISSING = 1,
    DEVICE_LIST_EMPTY = 2,
};

// Matches the server's "#"-separated ids against the attached ids, each token
// as a case-sensitive substring; an empty token matches anything. The first
// token always counts, later ones only up to the last that is not empty (a
// trailing "#" adds none).
DeviceCheckResult MatchDeviceList(const std::string& deviceList, const std::string& attachedIds);
