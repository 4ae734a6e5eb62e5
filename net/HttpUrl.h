#pragma once

#include "net/HttpInputStream.h"
#include "net/HttpOptions.h"

#include <string>

// An absolute http:// or https:// URL with a host; anything else is refused,
// because the URL may come from the network and must not reach other schemes.
class HttpUrl
{
public:
    // text in UTF-8.
    explicit HttpUrl(const std::string& text);

    bool IsOk() const { return !m_url.empty(); }

    // Sends a GET, with options.headers. No stream when there is no usable
    // answer: the host does not resolve, the connection fails, no status line
    // arrives or the status is 4xx/5xx; the result says which. Redirections
    // are not followed.
    HttpOpenResult Open(const HttpOptions& options) const;

private:
    std::string m_url;
};
