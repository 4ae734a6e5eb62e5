#include "net/HttpInputStream.h"

#include "net/SystemProxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>

namespace {

// The value of a "Content-Length:" header line; nullopt for any other line
// or a value that is not a plain decimal number.
std::optional<size_t> ContentLengthOf(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "content-length")
        return std::nullopt;
    const char* value = line.c_str() + colon + 1;
    while (*value == ' ' || *value == '\t')
        ++value;
    if (!std::isdigit(static_cast<unsigned char>(*value)))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long length = std::strtoull(value, &end, 10);
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != '\0' || errno == ERANGE)
        return std::nullopt;
    return static_cast<size_t>(length);
}

} // namespace

HttpInputStream::HttpInputStream() = default;

HttpInputStream::~HttpInputStream()
{
    if (m_multi && m_easy)
        curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy)
        curl_easy_cleanup(m_easy);
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

std::unique_ptr<HttpInputStream> HttpInputStream::Open(const std::string& url, const HttpOptions& options)
{
    std::unique_ptr<HttpInputStream> stream(new HttpInputStream);
    stream->m_easy = curl_easy_init();
    stream->m_multi = curl_multi_init();
    if (!stream->m_easy || !stream->m_multi)
        return nullptr;

    CURL* easy = stream->m_easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "OnlineInstaller");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, options.timeoutSeconds);
    // A proxy the system names replaces libcurl's own reading of the
    // environment (no_proxy included): the system's bypass list has been applied.
    const ProxyChoice proxy = SystemProxyFor(url);
    if (proxy.kind != ProxyChoice::Kind::ENVIRONMENT) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }
    stream->m_silenceLimit = std::chrono::seconds(options.timeoutSeconds);
    stream->m_lastHeard = std::chrono::steady_clock::now();
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpInputStream::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, stream.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpInputStream::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, stream.get());
    if (curl_multi_add_handle(stream->m_multi, easy) != CURLM_OK)
        return nullptr;

    while (!stream->m_headersDone && !stream->m_finished)
        stream->Pump();
    if (!stream->m_headersDone)
        return nullptr;
    const long klass = stream->m_status / 100;
    if (klass < 1 || klass > 3)
        return nullptr;
    return stream;
}

void HttpInputStream::Pump()
{
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
            m_finished = true;
            m_failed = message->data.result != CURLE_OK;
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_finished && now - m_lastHeard > m_silenceLimit) {
        // The server went silent for the whole time-out: a stall, not an end.
        m_finished = true;
        m_failed = true;
    }
    if (!m_finished && running == 0) {
        // Nothing left to run and no verdict: treat as broken off.
        m_finished = true;
        m_failed = true;
    }
    if (!m_finished)
        curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
}

size_t HttpInputStream::OnSysRead(void* buffer, size_t size)
{
    while (Buffered() < size && !m_finished)
        Pump();

    const size_t count = std::min(size, Buffered());
    std::memcpy(buffer, m_body.data() + m_bodyStart, count);
    m_bodyStart += count;
    if (m_bodyStart == m_body.size()) {
        m_body.clear();
        m_bodyStart = 0;
    }
    if (count < size)
        m_lasterror = m_failed ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
    return count;
}

size_t HttpInputStream::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* stream = static_cast<HttpInputStream*>(self);
    stream->m_lastHeard = std::chrono::steady_clock::now();
    if (stream->m_bodyStart > 0 && stream->m_bodyStart * 2 >= stream->m_body.size()) {
        stream->m_body.erase(0, stream->m_bodyStart);
        stream->m_bodyStart = 0;
    }
    stream->m_body.append(data, size * count);
    return size * count;
}

size_t HttpInputStream::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* stream = static_cast<HttpInputStream*>(self);
    stream->m_lastHeard = std::chrono::steady_clock::now();
    const size_t length = size * count;
    const std::string line(data, length);
    if (line.compare(0, 5, "HTTP/") == 0)
        stream->m_contentLength = UNKNOWN_SIZE; // a new answer: forget an interim one's headers
    else if (const std::optional<size_t> contentLength = ContentLengthOf(line))
        stream->m_contentLength = *contentLength;
    const bool blankLine = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (blankLine) {
        curl_easy_getinfo(stream->m_easy, CURLINFO_RESPONSE_CODE, &stream->m_status);
        // An interim 1xx answer is followed by the real one.
        stream->m_headersDone = stream->m_status >= 200 || stream->m_status == 0;
    }
    return length;
}
