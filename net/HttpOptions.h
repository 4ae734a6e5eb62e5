#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CancelToken;

// What makes a transfer give up on a server that is too slow.
enum class TransferLimit
{
    // A small answer: connecting, the headers and the whole body must be done
    // within timeoutSeconds of the request.
    WHOLE_ANSWER,
    // A download: the head must be done within timeoutSeconds of the request;
    // the body may take as long as it needs, but the transfer fails as soon
    // as fewer than MIN_BYTES_PER_WINDOW arrived in the last timeoutSeconds.
    STEADY_PROGRESS,
};

struct HttpOptions
{
    static constexpr long MIN_BYTES_PER_WINDOW = 1024;
    // The status line and the header lines of an answer, those of interim
    // answers (1xx, a proxy's 407) included: more fails the transfer.
    static constexpr size_t MAX_HEAD_BYTES = 64 * 1024;

    // Connecting and the whole head of the answer may take this long in
    // either case.
    long timeoutSeconds = 60;
    TransferLimit limit = TransferLimit::WHOLE_ANSWER;
    // Another thread cancels it to end the transfer: waits and reads stop at
    // once and the transfer counts as cancelled.
    const CancelToken* cancel = nullptr;
    // Called on the reading thread while the transfer runs (at every wait,
    // about ten times a second, and as the body arrives) with the body bytes
    // received so far; false ends the transfer as broken off.
    std::function<bool(std::uint64_t received)> watch;
    // Request header lines beyond libcurl's own, "Name: value".
    std::vector<std::string> headers;
};
