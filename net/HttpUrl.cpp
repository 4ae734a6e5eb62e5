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

HttpUrl::HttpUrl(const std::string& text)
{
    UrlHandle url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return;
    const std::string scheme = GetPart(url.handle, CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https")
        return;
    if (GetPart(url.handle, CURLUPART_HOST).empty())
        return;
    m_url = GetPart(url.handle, CURLUPART_URL);
}

HttpOpenResult HttpUrl::Open(const HttpOptions& options) const
{
    if (!IsOk()) {
        HttpOpenResult result;
        result.end = HttpEnd::TRANSPORT;
        result.error = "not an http or https URL with a host";
        return result;
    }
    return HttpInputStream::Open(m_url, options);
}
