#pragma once

#include "net/HttpOptions.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class InstallerFile;
class wxCommandEvent;
class wxEvtHandler;
class wxInputStream;

// Downloads the installer into its file on a joinable thread and reports
// only through the events of worker/events.h. Every block written is hashed
// on the way, so the file's digest is ready when the end event is posted.
// Construct, Run(), and Stop() before the process ends.
class MyWorkerThread : public wxThread
{
public:
    static constexpr size_t BLOCK_SIZE = 524288;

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
    void Post(wxCommandEvent& event, const wxString& payload);
    void Transfer(wxInputStream& in, std::int64_t limit);

    wxString m_url;
    InstallerFile& m_file;
    wxEvtHandler* m_frame;
    std::atomic<bool> m_cancel{false};
    HttpOptions m_http;
    std::int64_t m_signedSize;
};
