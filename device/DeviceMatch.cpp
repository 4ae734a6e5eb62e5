/*
 * Searches the attached ids for the entries of the server's list, stopping at the first hit.
 */
#include "device/DeviceMatch.h"

#include <wx/tokenzr.h>

DeviceCheckResult MatchDeviceList(const wxString& deviceList, const wxString& attachedIds)
{
    if (deviceList.empty())
        return DEVICE_LIST_EMPTY;
    // With this delimiter, empty tokens are kept except at the end: "A##B" gives "A", "" and "B",
    // but "A#" only "A".
    wxStringTokenizer tokens(deviceList, "#", wxTOKEN_DEFAULT);
    while (tokens.HasMoreTokens()) {
        if (attachedIds.Find(tokens.GetNextToken()) != wxNOT_FOUND)
            return DEVICE_FOUND;
    }
    return DEVICE_MISSING;
}
