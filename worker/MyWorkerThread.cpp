#include "worker/MyWorkerThread.h"

#include "install/InstallerFile.h"
#include "net/HttpUrl.h"
#include "worker/events.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

const char* const DOWNLOAD_FAILED =
    "There was a problem while trying to download latest Reruruv driver.\n"
    "Please check your internet connection and run the installer again.";

} // namespace

MyWorkerThread::MyWorkerThread(wxEvtHandler* frame, wxString url, wxString path, HttpOptions http)
    : wxThread(wxTHREAD_DETACHED), m_url(std::move(url)), m_path(std::move(path)), m_frame(frame), m_http(http)
{
    Create(0);
}

MyWorkerThread::MyWorkerThread(wxEvtHandler* frame, wxString url, InstallerFile& file, HttpOptions http)
    : MyWorkerThread(frame, std::move(url), file.Path(), http)
{
    m_file = &file;
}

std::unique_ptr<char[]> MyWorkerThread::AllocateTransferBuffer()
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[BLOCK_SIZE]);
}

void MyWorkerThread::Post(wxCommandEvent& event, const wxString& payload)
{
    event.SetEventObject(m_frame);
    event.SetString(payload);
    PostToWindow(m_frame, event);
}

wxThread::ExitCode MyWorkerThread::Entry()
{
    const HttpUrl url(m_url);
    std::unique_ptr<HttpInputStream> in;
    if (url.IsOk()) {
        in = url.Open(m_http);
        if (!in) {
            wxCommandEvent failed(EVT_OI_FAILED, static_cast<int>(GetId()));
            Post(failed, DOWNLOAD_FAILED);
            return nullptr;
        }
        wxCommandEvent total(EVT_OI_TOTAL_SIZE, static_cast<int>(GetId()));
        // The announced size travels as a 32-bit count: no Content-Length reads "-1".
        const auto announced = static_cast<std::int32_t>(static_cast<std::uint32_t>(in->GetSize()));
        Post(total, wxString::Format("%i", static_cast<int>(announced)));
        Transfer(*in);
    }
    wxCommandEvent end(EVT_OI_END, static_cast<int>(GetId()));
    Post(end, "END");
    return nullptr;
}

// Closes the installer file before returning, so the window may measure it
// as soon as it handles the end event.
void MyWorkerThread::Transfer(wxInputStream& in)
{
    // A file that cannot be created is judged by the size check, not by a
    // log dialog popping up from this thread.
    wxLogNull quiet;
    bool overflowed = false;
    {
        std::unique_ptr<wxFileOutputStream> out;
        if (!m_file)
            out = std::make_unique<wxFileOutputStream>(m_path);
        wxCommandEvent progress(EVT_OI_PROGRESS, static_cast<int>(GetId()));
        const std::unique_ptr<char[]> buffer = AllocateTransferBuffer();
        if (!buffer || (out ? !out->IsOk() : !m_file->Create()) || in.Eof())
            return;
        std::int32_t count = 0;
        while (in.GetLastError() == wxSTREAM_NO_ERROR) {
            std::memset(buffer.get(), 0, BLOCK_SIZE);
            in.Read(buffer.get(), BLOCK_SIZE);
            const size_t received = in.LastRead();
            if (received > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() - count)) {
                // 2 GiB or more cannot be counted or described: not an installer.
                overflowed = true;
                break;
            }
            if (out)
                out->Write(buffer.get(), received);
            else
                m_file->Write(buffer.get(), received);
            count += static_cast<std::int32_t>(received);
            if (in.GetLastError() == wxSTREAM_NO_ERROR)
                Post(progress, wxString::Format("%i", static_cast<int>(count)));
            if (in.Eof())
                break;
        }
    }
    if (overflowed && m_file)
        m_file->Remove();
    else if (overflowed)
        wxRemoveFile(m_path);
}
