#include "ui/DownloadStatus.h"

#include "ui/Messages.h"
#include "ui/Translations.h"

#include <wx/intl.h>

#include <algorithm>

wxString DownloadStatusText(StatusLine line, int seconds)
{
    switch (line) {
    case StatusLine::RETRY:
        return seconds <= 0 ? wxGetTranslation(msg::RETRY_NOW)
                            : wxString::Format(Translate(msg::RETRY_COUNTDOWN, seconds), seconds);
    case StatusLine::QUIET:
        seconds = std::max(0, seconds);
        return wxString::Format(Translate(msg::NOTHING_ARRIVED, seconds), seconds);
    case StatusLine::NONE:
        break;
    }
    return wxString();
}
