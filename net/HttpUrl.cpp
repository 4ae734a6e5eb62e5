#include "net/HttpUrl.h"

#include <curl/curl.h>

namespace {

struct UrlHandle
{
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

std::string GetPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value)
        return {};
    std::string result(value);
    curl_free(value);
    return result;
}

} // namespace

HttpUrl::HttpUrl(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    UrlHandle url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, utf8.data(), 0) != CURLUE_OK)
        return;
    const std::string scheme = GetPart(url.handle, CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https")
        return;
    if (GetPart(url.handle, CURLUPART_HOST).empty())
        return;
    m_url = GetPart(url.handle, CURLUPART_URL);
}

std::unique_ptr<HttpInputStream> HttpUrl::Open(const HttpOptions& options, long* status) const
{
    if (status)
        *status = 0;
    if (!IsOk())
        return nullptr;
    return HttpInputStream::Open(m_url, options, status);
}
