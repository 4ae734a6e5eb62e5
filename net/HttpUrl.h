#pragma once

#include "net/HttpInputStream.h"
#include "net/HttpOptions.h"

#include <wx/string.h>

#include <memory>
#include <string>

// An absolute http:// or https:// URL with a host; anything else is refused,
// because the URL may come from the network and must not reach other schemes.
class HttpUrl
{
public:
    explicit HttpUrl(const wxString& text);

    bool IsOk() const { return !m_url.empty(); }

    // Sends a GET, with options.headers. Null when there is no usable answer: the host does not
    // resolve, the connection fails, no status line arrives or the status is
    // 4xx/5xx. Redirections are not followed.
    // status as for HttpInputStream::Open.
    std::unique_ptr<HttpInputStream> Open(const HttpOptions& options, long* status = nullptr) const;

private:
    std::string m_url;
};
