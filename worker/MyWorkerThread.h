#pragma once

#include "net/HttpOptions.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class HttpUrl;
class InstallerFile;
class wxCommandEvent;
class wxEvtHandler;
class wxInputStream;

// Downloads the installer into its file on a joinable thread and reports
// only through the events of worker/events.h. Every block written is hashed
// on the way, so the file's digest is ready when the end event is posted.
// Receiving, writing and hashing each have a thread of their own, so that a
// download takes the longest of the three instead of their sum.
// Construct, Run(), and Stop() before the process ends.
//
// With a signed size, a download that breaks off goes on where it broke, with
// a Range request, for as long as the file makes progress: attempts start
// only while the last progress is less than the budget (http.retrySeconds)
// ago, and a running one is cut the time-out after that. The window sees one
// download, and hears what the download waits for while the count stands.
class MyWorkerThread : public wxThread
{
public:
    static constexpr size_t BLOCK_SIZE = 524288;
    // Blocks received and not yet hashed or written, at most: the transfer
    // buffers are one more.
    static constexpr size_t BLOCKS_WAITING = 3;
    // The file this much further than at the last progress is progress.
    static constexpr std::int32_t PROGRESS_BYTES = 1 << 20;
    // The waits before attempts double from a second up to this.
    static constexpr std::chrono::seconds LONGEST_WAIT{30};
    // An attempt this long without a KiB tells the window so.
    static constexpr std::chrono::seconds QUIET_NOTICE{5};

    // frame receives every event and must outlive the thread; the thread
    // owns file until its final event. signedSize is the installer's length
    // as its publisher signed it, -1 when unknown: an answer announcing
    // another length is not read, and without a length the download stops
    // one byte past it.
    MyWorkerThread(wxEvtHandler* frame, wxString url, InstallerFile& file, HttpOptions http = HttpOptions(),
                   std::int64_t signedSize = -1);

    // Cancels a download still running (it then posts nothing more and
    // removes its partial file) and joins the thread. False when the thread
    // has not ended within limit; it must then not be deleted.
    bool Stop(std::chrono::milliseconds limit);

protected:
    ExitCode Entry() override;

    // One of the run's transfer buffers; null when memory is short.
    virtual std::unique_ptr<char[]> AllocateTransferBuffer();

private:
    struct Download;
    enum class Attempt;
    enum class Ending;
    static const char* AttemptName(Attempt attempt);

    void Post(wxCommandEvent& event, const wxString& payload);
    // Posts EVT_OI_STATUS when the payload differs from the last one.
    void PostStatus(Download& download, const wxString& payload);
    Attempt Try(const HttpUrl& url, Download& download);
    Attempt Transfer(wxInputStream& in, Download& download);
    // The reads of Transfer; what becomes of the file is Transfer's.
    Ending Receive(wxInputStream& in, Download& download);
    // The stream's watch during an attempt: keeps the window told; false
    // once the download is cancelled or past its budget.
    bool Watch(Download& download, std::uint64_t received);
    // The wait before the next attempt, counting down in the window; false
    // when the budget is spent or the download was cancelled.
    bool WaitForNextAttempt(Download& download, int fruitless);

    wxString m_url;
    InstallerFile& m_file;
    wxEvtHandler* m_frame;
    std::atomic<bool> m_cancel{false};
    HttpOptions m_http;
    std::int64_t m_signedSize;
};
