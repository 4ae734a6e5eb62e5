/*
 * Decides whether a device on the server's list is attached, by fetching the list and searching
 * the attached USB ids for its entries.
 */
#include "device/DeviceCheck.h"

#include "device/UsbDevices.h"
#include "server/UpdateServerClient.h"

#include <wx/tokenzr.h>

DeviceCheckResult MatchDeviceList(const wxString& deviceList, const wxString& attachedIds)
{
    if (deviceList.empty())
        return DEVICE_LIST_EMPTY;
    wxStringTokenizer tokens(deviceList, "#", wxTOKEN_DEFAULT);
    while (tokens.HasMoreTokens()) {
        // The first hit decides: for the list "A#B" and the attached ids "xBy", "A" is not found
        // and "B" is.
        if (attachedIds.Find(tokens.GetNextToken()) != wxNOT_FOUND)
            return DEVICE_FOUND;
    }
    return DEVICE_MISSING;
}

DeviceCheckResult CheckDevice(const ServerEndpoint& server)
{
    const wxString deviceList = FetchDeviceList(server);
    // Without a list there is nothing to compare, so libusb is not started.
    if (deviceList.empty())
        return DEVICE_LIST_EMPTY;
    return MatchDeviceList(deviceList, GetAttachedDeviceIds());
}
