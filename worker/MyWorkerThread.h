#pragma once

#include "net/HttpOptions.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <memory>

class InstallerFile;
class wxCommandEvent;
class wxEvtHandler;
class wxInputStream;

// Downloads the installer into its file on a detached thread and reports
// only through the events of worker/events.h. Construct, then Run(); once it
// runs, the toolkit deletes the object when the download is over.
class MyWorkerThread : public wxThread
{
public:
    static constexpr size_t BLOCK_SIZE = 524288;

    // frame receives every event and must outlive the thread.
    MyWorkerThread(wxEvtHandler* frame, wxString url, wxString path, HttpOptions http = HttpOptions());
    // Creates the installer file and writes through it; file must outlive
    // the thread, and is the window's once the end event is posted.
    MyWorkerThread(wxEvtHandler* frame, wxString url, InstallerFile& file, HttpOptions http = HttpOptions());

protected:
    ExitCode Entry() override;
    void OnExit() override {}

    // The one transfer buffer of a run; null when memory is short.
    virtual std::unique_ptr<char[]> AllocateTransferBuffer();

private:
    void Post(wxCommandEvent& event, const wxString& payload);
    void Transfer(wxInputStream& in);

    wxString m_url;
    wxString m_path;
    wxEvtHandler* m_frame;
    HttpOptions m_http;
    InstallerFile* m_file = nullptr;
};
