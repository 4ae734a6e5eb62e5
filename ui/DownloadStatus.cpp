#include "ui/DownloadStatus.h"

#include "ui/Messages.h"
#include "ui/ProgressModel.h"
#include "ui/Translations.h"

#include <wx/intl.h>

wxString DownloadStatusText(const wxString& payload)
{
    wxString seconds;
    if (payload.StartsWith("RETRY ", &seconds)) {
        const std::optional<std::int32_t> left = ParseCount(seconds);
        if (!left || *left < 0)
            return wxString();
        return *left == 0 ? wxGetTranslation(msg::RETRY_NOW)
                          : wxString::Format(Translate(msg::RETRY_COUNTDOWN, *left), static_cast<int>(*left));
    }
    if (payload.StartsWith("QUIET ", &seconds)) {
        const std::optional<std::int32_t> quiet = ParseCount(seconds);
        if (!quiet || *quiet < 0)
            return wxString();
        return wxString::Format(Translate(msg::NOTHING_ARRIVED, *quiet), static_cast<int>(*quiet));
    }
    return wxString();
}
