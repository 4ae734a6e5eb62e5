#pragma once

#include "net/HttpOptions.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <memory>

class wxCommandEvent;
class wxEvtHandler;
class wxInputStream;

// Downloads the installer into its file on a joinable thread and reports
// only through the events of worker/events.h. Construct, Run(), and Stop()
// before the process ends.
class MyWorkerThread : public wxThread
{
public:
    static constexpr size_t BLOCK_SIZE = 524288;

    // frame receives every event and must outlive the thread.
    MyWorkerThread(wxEvtHandler* frame, wxString url, wxString path, HttpOptions http = HttpOptions());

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
    void Transfer(wxInputStream& in);

    wxString m_url;
    wxString m_path;
    wxEvtHandler* m_frame;
    std::atomic<bool> m_cancel{false};
    HttpOptions m_http;
};
