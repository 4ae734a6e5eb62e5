#include "net/HttpInputStream.h"

#include "log/LogText.h"
#include "log/RunLog.h"
#include "net/ProxyAuth.h"
#include "net/ProxyRules.h"
#include "net/SystemProxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// The value of a "Content-Length:" header line; nullopt for any other line
// or a value that is not a plain decimal number.
std::optional<std::uint64_t> ContentLengthOf(const std::string& line)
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
    return static_cast<std::uint64_t>(length);
}

// The proxy a request goes through, for the log, without its credentials.
// When the system names none, libcurl reads the environment.
std::string ProxyForLog(const ProxyChoice& choice, const std::string& url)
{
    if (choice.kind == ProxyChoice::Kind::PROXY)
        return runlog::WithoutProxyUserInfo(choice.proxy);
    if (choice.kind == ProxyChoice::Kind::DIRECT)
        return "none";
    for (const std::string& name : ProxyVariableNames(Lower(url.substr(0, url.find(':'))))) {
        const char* value = std::getenv(name.c_str());
        if (!value || !*value)
            continue;
        std::string proxy = runlog::WithoutProxyUserInfo(value) + " (" + name + ")";
        for (const char* bypass : {"no_proxy", "NO_PROXY"})
            if (const char* hosts = std::getenv(bypass); hosts && *hosts)
                return proxy + " unless " + bypass + "=" + hosts + " names the host";
        return proxy;
    }
    return "none";
}

} // namespace

HttpInputStream::HttpInputStream() = default;

HttpInputStream::~HttpInputStream()
{
    // Before the handles go: a cancel from now on has nothing to wake.
    m_wake.reset();
    if (m_easy && !m_url.empty() && runlog::IsOpen()) {
        char* ip = nullptr;
        long port = 0;
        curl_easy_getinfo(m_easy, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(m_easy, CURLINFO_PRIMARY_PORT, &port);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_started);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(elapsed.count()) / 1000);
        runlog::Line("GET " + m_url + " proxy=" + m_proxyForLog + " peer=" +
                     (ip && *ip ? std::string(ip) + ":" + std::to_string(port) : std::string("none")) +
                     " status=" + std::to_string(m_status) + " bytes=" + std::to_string(m_bodyBytes) + " time=" +
                     seconds + "s: " + EndText());
    }
    if (m_multi && m_easy)
        curl_multi_remove_handle(m_multi, m_easy);
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_requestHeaders);
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

HttpEnd HttpInputStream::End() const
{
    if (m_timedOut)
        return HttpEnd::TIMED_OUT;
    if (m_cancel && m_cancel->Cancelled())
        return HttpEnd::CANCELLED;
    if (m_headTooLarge)
        return HttpEnd::HEAD_TOO_LARGE;
    if (m_watchEnded)
        return HttpEnd::WATCH_ENDED;
    if (m_failed)
        return m_result != 0 ? HttpEnd::TRANSPORT : HttpEnd::BROKEN_OFF;
    if (m_finished)
        return HttpEnd::COMPLETE;
    if (m_status < 100 || m_status >= 400)
        return HttpEnd::REFUSED_STATUS;
    return HttpEnd::UNFINISHED;
}

std::string HttpInputStream::EndText() const
{
    switch (End()) {
    case HttpEnd::COMPLETE:
        return "complete";
    case HttpEnd::UNFINISHED:
        return "closed before its end";
    case HttpEnd::REFUSED_STATUS:
        return "refused for its status";
    case HttpEnd::TIMED_OUT:
        return "timed out";
    case HttpEnd::CANCELLED:
        return "cancelled";
    case HttpEnd::HEAD_TOO_LARGE:
        return "head over 64 KiB";
    case HttpEnd::WATCH_ENDED:
        return "past the download's retry budget";
    case HttpEnd::TRANSPORT:
        return curl_easy_strerror(static_cast<CURLcode>(m_result));
    case HttpEnd::BROKEN_OFF:
        break;
    }
    return "broken off";
}

HttpOpenResult HttpInputStream::Open(const std::string& url, const HttpOptions& options)
{
    HttpOpenResult result;
    result.end = HttpEnd::TRANSPORT;
    result.error = "libcurl could not be set up";
    std::unique_ptr<HttpInputStream> stream(new HttpInputStream);
    stream->m_easy = curl_easy_init();
    stream->m_multi = curl_multi_init();
    if (!stream->m_easy || !stream->m_multi)
        return result;

    CURL* easy = stream->m_easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Windows' TLS checks revocation and, by default, fails when it cannot ask:
    // offices that block CRL and OCSP servers would lose every https download.
    // A revoked certificate still fails; what starts is decided by the
    // signature anyway. Other TLS libraries ignore the option.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // The update server and the download hosts were made for the program's
    // first client, which spoke HTTP/1.0, sent the path exactly as written and
    // took a 3xx answer's body as the answer instead of following it; servers
    // in the field rely on all three, so this client does the same.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "OnlineInstaller");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, options.timeoutSeconds);
    // A proxy the system names replaces libcurl's own reading of the
    // environment (no_proxy included): the system's bypass list has been applied.
    const ProxyChoice proxy = SystemProxyFor(url, options.cancel);
    stream->m_url = runlog::RedactedUrl(url);
    stream->m_proxyForLog = ProxyForLog(proxy, url);
    if (proxy.kind != ProxyChoice::Kind::ENVIRONMENT) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }
    SetProxyAuthentication(easy);
    stream->m_limit = options.limit;
    stream->m_timeout = std::chrono::seconds(options.timeoutSeconds);
    stream->m_started = std::chrono::steady_clock::now();
    stream->m_cancel = options.cancel;
    stream->m_watch = options.watch;
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpInputStream::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, stream.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpInputStream::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, stream.get());
    for (const std::string& header : options.headers) {
        curl_slist* const list = curl_slist_append(stream->m_requestHeaders, header.c_str());
        if (!list)
            return result;
        stream->m_requestHeaders = list;
    }
    if (stream->m_requestHeaders)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, stream->m_requestHeaders);
    if (curl_multi_add_handle(stream->m_multi, easy) != CURLM_OK)
        return result;
    if (options.cancel) {
        CURLM* const multi = stream->m_multi;
        stream->m_wake.emplace(options.cancel->OnCancel([multi] { curl_multi_wakeup(multi); }));
    }

    while (!stream->m_headersDone && !stream->m_finished)
        stream->Pump();
    result.status = stream->m_status;
    const long klass = stream->m_status / 100;
    if (stream->m_headersDone && klass >= 1 && klass <= 3) {
        result.end = HttpEnd::UNFINISHED;
        result.error.clear();
        result.stream = std::move(stream);
        return result;
    }
    // No head, or one refused: the stream's end says why.
    result.end = stream->End();
    result.error = stream->EndText();
    return result;
}

std::optional<std::string> HttpInputStream::Header(const std::string& name) const
{
    const std::string wanted = Lower(name);
    for (const auto& [lineName, value] : m_headerLines)
        if (lineName == wanted)
            return value;
    return std::nullopt;
}

size_t HttpInputStream::GetSize() const
{
    if (!m_contentLength || *m_contentLength >= std::numeric_limits<size_t>::max())
        return UNKNOWN_SIZE;
    return static_cast<size_t>(*m_contentLength);
}

void HttpInputStream::Fail()
{
    m_finished = true;
    m_failed = true;
}

// The head within the timeout of the request, whatever the limit; then
// fewer than MIN_BYTES_PER_WINDOW in the last timeout: the front arrival
// holds the oldest byte of the last MIN_BYTES_PER_WINDOW.
bool HttpInputStream::TooSlow(std::chrono::steady_clock::time_point now) const
{
    if (!m_headersDone || m_limit == TransferLimit::WHOLE_ANSWER)
        return now - m_started >= m_timeout;
    if (m_arrived < HttpOptions::MIN_BYTES_PER_WINDOW)
        return now - m_headDone >= m_timeout;
    return now - m_arrivals.front().first >= m_timeout;
}

void HttpInputStream::Heard(size_t bytes)
{
    if (bytes == 0)
        return;
    m_arrived += bytes;
    m_arrivals.emplace_back(std::chrono::steady_clock::now(), m_arrived);
    // Keep only the arrivals that hold one of the last MIN_BYTES_PER_WINDOW.
    while (m_arrived >= HttpOptions::MIN_BYTES_PER_WINDOW && m_arrivals.size() > 1 &&
           m_arrivals.front().second <= m_arrived - HttpOptions::MIN_BYTES_PER_WINDOW)
        m_arrivals.pop_front();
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
            m_result = message->data.result;
            m_timedOut = message->data.result == CURLE_OPERATION_TIMEDOUT;
        }
    }
    // The watch also hears the last bytes of an answer that ended here.
    const bool watchGoesOn = !m_watch || m_watch(m_arrived);
    if (m_finished)
        return;
    const auto now = std::chrono::steady_clock::now();
    if ((m_cancel && m_cancel->Cancelled()) || !watchGoesOn) {
        m_watchEnded = !watchGoesOn;
        Fail();
    }
    else if (TooSlow(now)) {
        // The server is too slow for the time-out, whether it is silent or trickles.
        m_timedOut = true;
        Fail();
    }
    else if (m_paused)
        return; // the reader has what it asked for: nothing to wait for
    else if (running == 0)
        Fail(); // nothing left to run and no verdict: treat as broken off
    else
        curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
}

wxInputStream& HttpInputStream::Read(void* buffer, size_t size)
{
    if (m_wback)
        return wxInputStream::Read(buffer, size);
    // A short read is the end (or a failure): the toolkit would ask again
    // only to hear the same.
    m_lastcount = OnSysRead(buffer, size);
    return *this;
}

size_t HttpInputStream::OnSysRead(void* buffer, size_t size)
{
    m_target = static_cast<char*>(buffer);
    m_targetSize = size;
    m_targetFilled = std::min(size, m_spill.size() - m_spillStart);
    std::memcpy(m_target, m_spill.data() + m_spillStart, m_targetFilled);
    m_spillStart += m_targetFilled;
    if (m_spillStart == m_spill.size()) {
        m_spill.clear();
        m_spillStart = 0;
    }
    while (m_targetFilled < size && !m_finished) {
        if (m_paused) {
            // Resuming may deliver the held buffer at once, into the target.
            m_paused = false;
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
        }
        if (m_targetFilled < size && !m_finished)
            Pump();
    }
    const size_t count = m_targetFilled;
    m_target = nullptr;
    m_targetSize = 0;
    m_targetFilled = 0;
    if (count < size)
        m_lasterror = m_failed ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
    return count;
}

size_t HttpInputStream::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* stream = static_cast<HttpInputStream*>(self);
    const size_t length = size * count;
    if (!stream->m_headersDone)
        return length; // the proxy's page that comes with a 407
    // Nobody is reading, or the reader's buffer is full: libcurl keeps this
    // buffer until the next read resumes the transfer.
    if (!stream->m_spill.empty() || stream->m_targetFilled == stream->m_targetSize) {
        stream->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const size_t fits = std::min(length, stream->m_targetSize - stream->m_targetFilled);
    std::memcpy(stream->m_target + stream->m_targetFilled, data, fits);
    stream->m_targetFilled += fits;
    stream->m_spill.assign(data + fits, length - fits);
    stream->m_spillStart = 0;
    stream->Heard(length);
    stream->m_bodyBytes += length;
    return length;
}

size_t HttpInputStream::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* stream = static_cast<HttpInputStream*>(self);
    const size_t length = size * count;
    // Header bytes are no progress: a head that never ends is bounded by
    // the time-out and by its size.
    stream->m_headBytes += length;
    if (stream->m_headBytes > HttpOptions::MAX_HEAD_BYTES) {
        stream->m_headTooLarge = true;
        return 0; // libcurl ends the transfer
    }
    const std::string line(data, length);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new answer: forget an interim one's headers.
        stream->m_contentLength.reset();
        stream->m_headerLines.clear();
    }
    else if (const std::optional<std::uint64_t> contentLength = ContentLengthOf(line))
        stream->m_contentLength = *contentLength;
    const size_t colon = line.find(':');
    if (colon != std::string::npos && line.compare(0, 5, "HTTP/") != 0)
        stream->m_headerLines.emplace_back(Lower(Trimmed(line.substr(0, colon))), Trimmed(line.substr(colon + 1)));
    const bool blankLine = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (blankLine) {
        curl_easy_getinfo(stream->m_easy, CURLINFO_RESPONSE_CODE, &stream->m_status);
        // An interim 1xx answer is followed by the real one; so is a proxy's
        // 407 when libcurl has credentials to answer it with, and when it has
        // none the transfer ends without an answer.
        stream->m_headersDone = (stream->m_status >= 200 && stream->m_status != 407) || stream->m_status == 0;
        stream->m_headDone = std::chrono::steady_clock::now();
    }
    return length;
}
