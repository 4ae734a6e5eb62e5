#pragma once

#include "net/HttpOptions.h"

#include <wx/stream.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

typedef void CURL;
typedef void CURLM;

// The body of one HTTP answer as a blocking toolkit stream, safe to use from a
// worker thread. A read waits until the requested amount has arrived or the
// answer has ended; the read that comes back short reports end of data (or a
// read error when the transfer broke off or stalled), so a body whose length
// is a multiple of the read size ends with one more, empty read.
class HttpInputStream : public wxInputStream
{
public:
    // Use HttpUrl::Open; this is the transport behind it.
    static std::unique_ptr<HttpInputStream> Open(const std::string& url, const HttpOptions& options);
    ~HttpInputStream() override;

    static constexpr size_t UNKNOWN_SIZE = static_cast<size_t>(-1);

    // Content-Length, or UNKNOWN_SIZE when the answer has none.
    size_t GetSize() const override { return m_contentLength; }
    long GetStatus() const { return m_status; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    HttpInputStream();
    void Pump();
    size_t Buffered() const { return m_body.size() - m_bodyStart; }

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    std::string m_body;
    size_t m_bodyStart = 0;
    bool m_headersDone = false;
    bool m_finished = false;
    bool m_failed = false;
    long m_status = 0;
    size_t m_contentLength = UNKNOWN_SIZE;
    std::chrono::steady_clock::duration m_silenceLimit{};
    std::chrono::steady_clock::time_point m_lastHeard{};
    const std::atomic<bool>* m_cancel = nullptr;
};
