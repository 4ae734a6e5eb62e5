#pragma once

#include "net/CancelToken.h"
#include "net/HttpOptions.h"

#include <wx/stream.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;
typedef void CURLM;
struct curl_slist;
class HttpInputStream;

// How a request ended, for the caller and for the run's log.
enum class HttpEnd
{
    COMPLETE,       // the whole answer arrived
    UNFINISHED,     // the reader let it go before its end
    REFUSED_STATUS, // an answer whose status is not 1xx, 2xx or 3xx
    TIMED_OUT,      // too slow for the time-out (connecting, the head or the body)
    CANCELLED,
    HEAD_TOO_LARGE, // over HttpOptions::MAX_HEAD_BYTES
    WATCH_ENDED,    // the caller's watch ended it (a download past its budget)
    TRANSPORT,      // libcurl's error: no connection, reset, a TLS failure
    BROKEN_OFF,     // ended without an error and without its end
};

// What opening a request gave: the answer's body, or why there is none.
struct HttpOpenResult
{
    std::unique_ptr<HttpInputStream> stream; // null when there is no usable answer
    long status = 0;                         // the final answer's status; 0 when none arrived
    HttpEnd end = HttpEnd::UNFINISHED;       // why there is no stream
    std::string error;                       // the same in words: libcurl's, or the log's for end
};

// The body of one HTTP answer as a blocking toolkit stream, safe to use from a
// worker thread. A read waits until the requested amount has arrived or the
// answer has ended; the read that comes back short reports end of data (or a
// read error when the transfer broke off, stalled or was too slow), so a body
// whose length is a multiple of the read size ends with one more, empty read.
//
// libcurl writes straight into the reader's buffer and the transfer pauses
// while nobody reads: memory stays at one libcurl buffer, whatever the size.
class HttpInputStream : public wxInputStream
{
public:
    // Use HttpUrl::Open; this is the transport behind it. A stream comes back
    // once the head of an answer whose status is 1xx, 2xx or 3xx arrived.
    static HttpOpenResult Open(const std::string& url, const HttpOptions& options);
    ~HttpInputStream() override;

    static constexpr size_t UNKNOWN_SIZE = static_cast<size_t>(-1);

    // The Content-Length header in 64 bits; none when the answer has none.
    std::optional<std::uint64_t> ContentLength() const { return m_contentLength; }
    // The same for the toolkit: UNKNOWN_SIZE also when it does not fit.
    size_t GetSize() const override;
    long GetStatus() const { return m_status; }
    // The value of the answer's first header of that name (any case), its
    // surrounding blanks removed; none when it has none.
    std::optional<std::string> Header(const std::string& name) const;
    // The transfer ended because the server was too slow for its limit.
    bool TimedOut() const { return m_timedOut; }
    // How the transfer has ended so far, and that in the log's words.
    HttpEnd End() const;
    std::string EndText() const;

    // The toolkit's Read clears the whole buffer first, on every call; this
    // one reads straight into it, and is the toolkit's only while bytes put
    // back with Ungetch are left.
    wxInputStream& Read(void* buffer, size_t size) override;
    using wxInputStream::Read;

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    HttpInputStream();
    void Pump();
    void Fail();
    bool TooSlow(std::chrono::steady_clock::time_point now) const;
    void Heard(size_t bytes);

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;

    // The reader's buffer while a read waits, and what it holds so far.
    char* m_target = nullptr;
    size_t m_targetSize = 0;
    size_t m_targetFilled = 0;
    // The part of one libcurl buffer that did not fit the reader's.
    std::string m_spill;
    size_t m_spillStart = 0;
    bool m_paused = false;

    bool m_headersDone = false;
    bool m_finished = false;
    bool m_failed = false;
    bool m_timedOut = false;
    bool m_headTooLarge = false;
    bool m_watchEnded = false;
    long m_status = 0;
    // Every head line so far, interim answers' included.
    size_t m_headBytes = 0;
    std::optional<std::uint64_t> m_contentLength;
    // The final answer's header lines, names in lower case.
    std::vector<std::pair<std::string, std::string>> m_headerLines;
    curl_slist* m_requestHeaders = nullptr;

    TransferLimit m_limit = TransferLimit::WHOLE_ANSWER;
    std::chrono::steady_clock::duration m_timeout{};
    std::chrono::steady_clock::time_point m_started{};
    // When the final answer's head was complete: the body's clock starts.
    std::chrono::steady_clock::time_point m_headDone{};
    // Arrivals covering the last MIN_BYTES_PER_WINDOW bytes: when and how
    // many bytes had arrived in all after each.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> m_arrivals;
    std::uint64_t m_arrived = 0; // body bytes only
    const CancelToken* m_cancel = nullptr;
    // Wakes the poll when the transfer is cancelled.
    std::optional<CancelToken::Subscription> m_wake;
    std::function<bool(std::uint64_t)> m_watch;

    // What the run's log says of the request when it ends.
    std::string m_url;
    std::string m_proxyForLog;
    std::uint64_t m_bodyBytes = 0;
    int m_result = 0; // libcurl's CURLcode once finished
};
