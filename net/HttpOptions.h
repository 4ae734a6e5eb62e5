#pragma once

// How long any phase of a transfer may stay silent: connecting, waiting for
// the status line and headers, or a stall in the body.
struct HttpOptions
{
    long timeoutSeconds = 60;
};
