#pragma once

#include "worker/DownloadResult.h"

#include <cstdint>

// What the download waits for while its count stands.
struct DownloadWait
{
    enum class Kind
    {
        NONE,  // bytes arrive
        RETRY, // the next attempt starts in seconds (0: it is starting)
        QUIET, // nothing has arrived for seconds
    };
    Kind kind = Kind::NONE;
    int seconds = 0;

    bool operator==(const DownloadWait& other) const { return kind == other.kind && seconds == other.seconds; }
};

// Hears a download, on its worker's thread, in this order: OnStarted once an
// answer is taken for the installer's (at most once), OnReceived as the file
// grows (back to 0 when the server sends the whole file again), OnWaiting
// whenever what it waits for changes, and OnFinished once, last.
class DownloadObserver
{
public:
    virtual ~DownloadObserver() = default;
    virtual void OnStarted() = 0;
    // The bytes in the file. The block during which the answer ends is not
    // announced: only the result says the download is over.
    virtual void OnReceived(std::int64_t bytes) = 0;
    virtual void OnWaiting(const DownloadWait& wait) = 0;
    virtual void OnFinished(DownloadResult result) = 0;
};
