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

// Hears a download, on its worker's thread, in this order: OnStarted once
// the file starts (an answer is taken for the installer's, or a copy or a
// kept part goes in), again only when a copy that did not match gives way to
// the download; OnResumed when a kept part went in; OnReceived as the file
// grows (back to 0 when it starts over); OnWaiting whenever what it waits for
// changes; and OnFinished once, last.
class DownloadObserver
{
public:
    virtual ~DownloadObserver() = default;
    // The size the file will have: its release's signed size.
    virtual void OnStarted(std::int64_t total) = 0;
    // The file holds this many bytes kept by an earlier run.
    virtual void OnResumed(std::int64_t bytes) = 0;
    // The bytes in the file. The block during which the answer ends is not
    // announced: only the result says the download is over.
    virtual void OnReceived(std::int64_t bytes) = 0;
    virtual void OnWaiting(const DownloadWait& wait) = 0;
    virtual void OnFinished(DownloadResult result) = 0;
};
