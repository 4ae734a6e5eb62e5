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
// Construct, Run(), and Stop() before the process ends.
//
// With a signed size, a download that breaks off goes on where it broke, with
// a Range request, a bounded number of times; the window sees one download.
class MyWorkerThread : public wxThread
{
public:
    static constexpr size_t BLOCK_SIZE = 524288;
    // An attempt that took the file this much further than it ever was made
    // progress.
    static constexpr std::int64_t PROGRESS_BYTES = 1 << 20;
    // Attempts in a row without progress after the one that broke first;
    // the waits before them double from one second.
    static constexpr int RETRIES_WITHOUT_PROGRESS = 4;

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

    // The one transfer buffer of a run; null when memory is short.
    virtual std::unique_ptr<char[]> AllocateTransferBuffer();

private:
    struct Download;
    enum class Attempt;
    static const char* AttemptName(Attempt attempt);

    void Post(wxCommandEvent& event, const wxString& payload);
    Attempt Try(const HttpUrl& url, Download& download);
    Attempt Transfer(wxInputStream& in, Download& download);
    // False when the download was cancelled during the wait.
    bool Pause(std::chrono::milliseconds duration);

    wxString m_url;
    InstallerFile& m_file;
    wxEvtHandler* m_frame;
    std::atomic<bool> m_cancel{false};
    HttpOptions m_http;
    std::int64_t m_signedSize;
};
