#include "worker/MyWorkerThread.h"

#include "install/InstallerFile.h"
#include "net/HttpUrl.h"
#include "worker/BlockHasher.h"
#include "worker/events.h"


#include <algorithm>
#include <limits>
#include <new>

namespace {

const char* const DOWNLOAD_FAILED =
    "There was a problem while trying to download latest Reruruv driver.\n"
    "Please check your internet connection and run the installer again.";

constexpr std::int64_t NO_LIMIT = std::numeric_limits<std::int64_t>::max();

} // namespace

MyWorkerThread::MyWorkerThread(wxEvtHandler* frame, wxString url, InstallerFile& file, HttpOptions http,
                               std::int64_t signedSize)
    : wxThread(wxTHREAD_JOINABLE), m_url(std::move(url)), m_file(file), m_frame(frame), m_http(http),
      m_signedSize(signedSize)
{
    m_http.cancel = &m_cancel;
    m_http.limit = TransferLimit::STEADY_PROGRESS;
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
        const std::optional<std::uint64_t> length = in ? in->ContentLength() : std::nullopt;
        // 2 GiB or more cannot be counted or described: not an installer,
        // and nothing of it is read.
        if (!in || (length && *length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))) {
            wxCommandEvent failed(EVT_OI_FAILED, static_cast<int>(GetId()));
            Post(failed, DOWNLOAD_FAILED);
            return nullptr;
        }
        wxCommandEvent total(EVT_OI_TOTAL_SIZE, static_cast<int>(GetId()));
        Post(total, wxString::Format("%i", length ? static_cast<int>(*length) : -1));
        // Another length than the signed one is refused when the end is
        // judged; nothing of it is read. A matching one proves nothing about
        // the body (chunked framing overrides it): one byte past the signed
        // size is read whatever the headers say, and refuses the file.
        const bool signedLengthKnown = m_signedSize >= 0;
        if (!(signedLengthKnown && length && static_cast<std::int64_t>(*length) != m_signedSize))
            Transfer(*in, signedLengthKnown ? m_signedSize + 1 : NO_LIMIT);
        if (m_cancel)
            return nullptr;
    }
    wxCommandEvent end(EVT_OI_END, static_cast<int>(GetId()));
    Post(end, "END");
    return nullptr;
}

// Ends writing before returning, so the window may check the file as soon as
// it handles the end event. A transfer that did not end as the server's
// answer ended leaves no file: it is incomplete whatever its length.
void MyWorkerThread::Transfer(wxInputStream& in, std::int64_t limit)
{
    // Two buffers: one is hashed while the next block arrives in the other.
    const std::unique_ptr<char[]> buffers[2] = {AllocateTransferBuffer(), AllocateTransferBuffer()};
    if (!buffers[0] || !buffers[1] || in.Eof() || !m_file.Create())
        return;
    wxCommandEvent progress(EVT_OI_PROGRESS, static_cast<int>(GetId()));
    BlockHasher hasher;
    bool keep = true;
    std::int32_t count = 0;
    for (int block = 0; in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel && count < limit; block ^= 1) {
        char* buffer = buffers[block].get();
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(BLOCK_SIZE, limit - count));
        in.Read(buffer, want);
        const size_t received = in.LastRead();
        if (m_signedSize >= 0 && static_cast<std::int64_t>(received) > m_signedSize - count) {
            // The byte past the signed size is not written: the file never
            // holds more than was signed.
            m_file.Refuse();
            return;
        }
        if (received > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() - count)) {
            // 2 GiB or more cannot be counted or described: not an installer.
            keep = false;
            break;
        }
        if (!m_file.Write(buffer, received)) {
            keep = false;
            break;
        }
        hasher.Add(buffer, received);
        count += static_cast<std::int32_t>(received);
        if (in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel)
            Post(progress, wxString::Format("%i", static_cast<int>(count)));
        if (in.Eof())
            break;
    }
    keep = keep && !m_cancel && in.GetLastError() != wxSTREAM_READ_ERROR;
    const InstallerDigest written = hasher.Finish();
    // A file that cannot be held once written stays, without a digest, for the
    // end's check to refuse.
    if (!keep)
        m_file.Remove();
    else
        m_file.FinishWriting(written);
}
