#pragma once

#include <atomic>
#include <string>
#include <vector>

// What makes a transfer give up on a server that is too slow.
enum class TransferLimit
{
    // A small answer: connecting, the headers and the whole body must be done
    // within timeoutSeconds of the request.
    WHOLE_ANSWER,
    // A download: it may take as long as it needs, but it fails as soon as
    // fewer than MIN_BYTES_PER_WINDOW arrived in the last timeoutSeconds.
    STEADY_PROGRESS,
};

struct HttpOptions
{
    static constexpr long MIN_BYTES_PER_WINDOW = 1024;

    // Connecting may take this long in either case.
    long timeoutSeconds = 60;
    TransferLimit limit = TransferLimit::WHOLE_ANSWER;
    // Another thread sets it to end the transfer: waits and reads stop within
    // a fraction of a second and the transfer counts as broken off.
    const std::atomic<bool>* cancel = nullptr;
    // Request header lines beyond libcurl's own, "Name: value".
    std::vector<std::string> headers;
};
