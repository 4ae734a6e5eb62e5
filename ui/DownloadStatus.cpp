#include "ui/DownloadStatus.h"

#include "ui/Messages.h"

#include <wx/intl.h>

#include <algorithm>

wxString DownloadStatusText(StatusLine line, int seconds)
{
    switch (line) {
    case StatusLine::RETRY:
        return seconds <= 0 ? wxGetTranslation(msg::RETRY_NOW)
                            : wxString::Format(wxGetTranslation(msg::RETRY_COUNTDOWN), seconds);
    case StatusLine::QUIET:
        return wxString::Format(wxGetTranslation(msg::NOTHING_ARRIVED), std::max(0, seconds));
    case StatusLine::NONE:
        break;
    }
    return wxString();
}
