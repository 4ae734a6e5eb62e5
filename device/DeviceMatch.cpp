/*
 * Cuts the server's list at "#" and looks for the tokens in the attached ids, stopping at the
 * first hit.
 */
#include "device/DeviceMatch.h"

#include <vector>

DeviceCheckResult MatchDeviceList(const std::string& deviceList, const std::string& attachedIds)
{
    if (deviceList.empty())
        return DEVICE_LIST_EMPTY;
    std::vector<std::string> tokens;
    for (size_t start = 0;; ) {
        const size_t hash = deviceList.find('#', start);
        tokens.push_back(deviceList.substr(start, hash == std::string::npos ? std::string::npos : hash - start));
        if (hash == std::string::npos)
            break;
        start = hash + 1;
    }
    // "A##" becomes just "A", while "A##B" keeps its empty middle token; for "#" one empty token
    // remains, and find("") succeeds even without devices.
    while (tokens.size() > 1 && tokens.back().empty())
        tokens.pop_back();
    for (const std::string& token : tokens) {
        if (attachedIds.find(token) != std::string::npos)
            return DEVICE_FOUND;
    }
    return DEVICE_MISSING;
}
