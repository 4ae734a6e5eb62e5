#pragma once

#include "worker/DownloadObserver.h"

#include <wx/string.h>

#include <cstdint>

// What a run shows of itself; the controller decides everything else. An
// interactive run asks and tells in boxes, a passive one only shows the
// progress window, a quiet one shows nothing.
class RunView
{
public:
    virtual ~RunView() = default;

    // No supported device is attached: true when the user wants another look.
    virtual bool AskForDevice() = 0;
    // The run ends without a started installer, for this reason (a text of
    // ui/Messages.h); a download that was shown is over.
    virtual void ShowFailure(const wxString& message) = 0;
    // The download runs: what it has got to follows.
    virtual void ShowDownload() = 0;
    // The installer's size, once the download is under way.
    virtual void ShowTotal(std::int64_t bytes) = 0;
    virtual void ShowReceived(std::int64_t bytes) = 0;
    // The download goes on from this many bytes an earlier run got.
    virtual void ShowResumed(std::int64_t bytes) = 0;
    virtual void ShowWaiting(const DownloadWait& wait) = 0;
    // The installer runs and the program waits for it: nothing of ours stays
    // on screen.
    virtual void HideDownload() = 0;
};
