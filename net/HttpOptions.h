#pragma once

#include <atomic>

struct HttpOptions
{
    // How long any phase of a transfer may stay silent: connecting, waiting
    // for the status line and headers, or a stall in the body.
    long timeoutSeconds = 60;
    // Another thread sets it to end the transfer: waits and reads stop within
    // a fraction of a second and the transfer counts as broken off.
    const std::atomic<bool>* cancel = nullptr;
};
