// The server's device list against an attached-id text (split at the first
// NUL byte of the input).
#include "device/DeviceMatch.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string list = input.substr(0, split);
    const std::string ids = split == std::string::npos ? std::string() : input.substr(split + 1);

    const DeviceCheckResult result = MatchDeviceList(list, ids);
    if ((result == DEVICE_LIST_EMPTY) != list.empty())
        std::abort();
    // A list that names the attached text itself always matches it.
    if (!ids.empty() && ids.find('#') == std::string::npos && MatchDeviceList(ids, ids) != DEVICE_FOUND)
        std::abort();
    return 0;
}
