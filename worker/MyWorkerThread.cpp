#include "worker/MyWorkerThread.h"

#include "net/HttpUrl.h"
#include "worker/events.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

const char* const DOWNLOAD_FAILED =
    "There was a problem while trying to download latest Reruruv driver.\n"
    "Please check your internet connection and run the installer again.";

constexpr std::int64_t NO_LIMIT = std::numeric_limits<std::int64_t>::max();

} // namespace

MyWorkerThread::MyWorkerThread(wxEvtHandler* frame, wxString url, wxString path, HttpOptions http,
                               std::int64_t signedSize)
    : wxThread(wxTHREAD_JOINABLE), m_url(std::move(url)), m_path(std::move(path)), m_frame(frame), m_http(http),
      m_signedSize(signedSize)
{
    m_http.cancel = &m_cancel;
    Create(0);
}

bool MyWorkerThread::Stop(std::chrono::milliseconds limit)
{
    m_cancel = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (IsAlive() && std::chrono::steady_clock::now() < deadline)
        wxMilliSleep(10);
    if (IsAlive())
        return false;
    Wait();
    return true;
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
    if (url.IsOk()) {
        const std::unique_ptr<HttpInputStream> in = url.Open(m_http);
        if (m_cancel)
            return nullptr;
        if (!in) {
            wxCommandEvent failed(EVT_OI_FAILED, static_cast<int>(GetId()));
            Post(failed, DOWNLOAD_FAILED);
            return nullptr;
        }
        const size_t length = in->GetSize();
        const bool hasLength = length != HttpInputStream::UNKNOWN_SIZE;
        wxCommandEvent total(EVT_OI_TOTAL_SIZE, static_cast<int>(GetId()));
        // The announced size travels as a 32-bit count: no Content-Length reads "-1".
        const auto announced = static_cast<std::int32_t>(static_cast<std::uint32_t>(length));
        Post(total, wxString::Format("%i", static_cast<int>(announced)));
        // Another length than the signed one is refused when the end is
        // judged; nothing of it is read.
        const bool signedLengthKnown = m_signedSize >= 0;
        if (!(signedLengthKnown && hasLength && static_cast<std::int64_t>(length) != m_signedSize))
            Transfer(*in, signedLengthKnown && !hasLength ? m_signedSize + 1 : NO_LIMIT);
        if (m_cancel)
            return nullptr;
    }
    wxCommandEvent end(EVT_OI_END, static_cast<int>(GetId()));
    Post(end, "END");
    return nullptr;
}

// Closes the installer file before returning, so the window may measure it
// as soon as it handles the end event. A transfer that did not end as the
// server's answer ended leaves no file: it is incomplete whatever its length.
void MyWorkerThread::Transfer(wxInputStream& in, std::int64_t limit)
{
    // A file that cannot be created is judged by the size check, not by a
    // log dialog popping up from this thread.
    wxLogNull quiet;
    bool keep = true;
    {
        wxFileOutputStream out(m_path);
        wxCommandEvent progress(EVT_OI_PROGRESS, static_cast<int>(GetId()));
        const std::unique_ptr<char[]> buffer = AllocateTransferBuffer();
        if (!buffer || !out.IsOk() || in.Eof())
            return;
        std::int32_t count = 0;
        while (in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel && count < limit) {
            const size_t want = static_cast<size_t>(std::min<std::int64_t>(BLOCK_SIZE, limit - count));
            std::memset(buffer.get(), 0, BLOCK_SIZE);
            in.Read(buffer.get(), want);
            const size_t received = in.LastRead();
            if (received > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() - count)) {
                // 2 GiB or more cannot be counted or described: not an installer.
                keep = false;
                break;
            }
            out.Write(buffer.get(), received);
            count += static_cast<std::int32_t>(received);
            if (in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel)
                Post(progress, wxString::Format("%i", static_cast<int>(count)));
            if (in.Eof())
                break;
        }
        keep = keep && !m_cancel && in.GetLastError() != wxSTREAM_READ_ERROR && out.IsOk();
    }
    if (!keep)
        wxRemoveFile(m_path);
}
