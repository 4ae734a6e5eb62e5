#include "worker/MyWorkerThread.h"

#include "install/InstallerFile.h"
#include "log/RunLog.h"
#include "net/HttpUrl.h"
#include "net/WebPage.h"
#include "worker/BlockHasher.h"
#include "worker/BlockStage.h"
#include "worker/IfRange.h"
#include "worker/events.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <new>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const char* const DOWNLOAD_FAILED =
    "There was a problem while trying to download latest Reruruv driver.\n"
    "Please check your internet connection and run the installer again.";

constexpr std::int64_t NO_LIMIT = std::numeric_limits<std::int64_t>::max();

// Answers that say "not now" rather than "no".
bool WorthRetrying(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// The total of a "bytes <first>-<last>/<total>" value; none when unreadable.
std::optional<std::int64_t> RangeTotal(const std::string& value)
{
    const size_t slash = value.rfind('/');
    if (value.compare(0, 6, "bytes ") != 0 || slash == std::string::npos || slash + 1 == value.size() ||
        value.find_first_not_of("0123456789", slash + 1) != std::string::npos || value.size() - slash > 19)
        return std::nullopt;
    return std::stoll(value.substr(slash + 1));
}

} // namespace

// How one request ended.
enum class MyWorkerThread::Attempt
{
    WHOLE,   // the file is complete
    BROKEN,  // broke off, or the server said "not now": worth another attempt
    REFUSED, // the file's fate is settled (removed or refused)
    STATUS,  // an answer that will not change, refused for its status
    STOPPED, // cancelled
    PAGE,    // a web page, not the installer: nothing of it is written
};

// For the run's log.
const char* MyWorkerThread::AttemptName(Attempt attempt)
{
    switch (attempt) {
    case Attempt::WHOLE:
        return "whole";
    case Attempt::BROKEN:
        return "broken off";
    case Attempt::REFUSED:
        return "refused";
    case Attempt::STATUS:
        return "refused for its status";
    case Attempt::PAGE:
        return "a web page, not written";
    case Attempt::STOPPED:
        break;
    }
    return "cancelled";
}

// What the attempts of one download share.
struct MyWorkerThread::Download
{
    explicit Download(InstallerFile& file)
        : writer(BLOCKS_WAITING, [this, &file](const char* data, std::size_t size) {
              // Once a write failed, nothing after it is written.
              if (!writeFailed)
                  writeFailed = !file.Write(data, size);
          })
    {
    }

    // Used in turn: the blocks that wait to be hashed and written, and the
    // one that arrives meanwhile. Declared first, so the stages are done
    // with them before they go.
    std::unique_ptr<char[]> buffers[BLOCKS_WAITING + 1];
    size_t block = 0;
    BlockHasher hasher{BLOCKS_WAITING};
    std::atomic<bool> writeFailed{false};
    // Writes the file: no other thread touches it while a block waits here.
    BlockStage writer;
    bool announced = false; // EVT_OI_TOTAL_SIZE is posted
    bool created = false;
    std::int32_t count = 0; // bytes in the file, or handed to the writer
    // The file's length at the last progress, and when that was (the start
    // until then). Progress counts from there, whatever the file did since:
    // a server that ignores Range and breaks off at the same place writes
    // the same bytes again and never makes any, so the budget ends it.
    std::int32_t counted = 0;
    Clock::time_point progressAt;
    // What If-Range sends: the validator of the answer the file holds.
    std::optional<std::string> validator;

    // For the window: when the last KiB arrived, the body bytes of this
    // attempt then, when this attempt started, and the last status posted.
    Clock::time_point arrivedAt;
    std::uint64_t arrivedMark = 0;
    Clock::time_point attemptAt;
    wxString status;
};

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

void MyWorkerThread::PostStatus(Download& download, const wxString& payload)
{
    if (payload == download.status)
        return;
    download.status = payload;
    wxCommandEvent status(EVT_OI_STATUS, static_cast<int>(GetId()));
    Post(status, payload);
}

bool MyWorkerThread::Watch(Download& download, std::uint64_t received)
{
    const auto now = Clock::now();
    if (received >= download.arrivedMark + HttpOptions::MIN_BYTES_PER_WINDOW) {
        download.arrivedMark = received;
        download.arrivedAt = now;
        PostStatus(download, "");
    }
    else if (now - std::max(download.arrivedAt, download.attemptAt) >= QUIET_NOTICE) {
        const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - download.arrivedAt);
        PostStatus(download, wxString::Format("QUIET %d", static_cast<int>(quiet.count())));
    }
    // An attempt that started within the budget may run for one time-out
    // past it: the longest without progress is the budget plus the time-out.
    const auto cut = download.progressAt + std::chrono::seconds(m_http.retrySeconds + m_http.timeoutSeconds);
    return !m_cancel && now < cut;
}

bool MyWorkerThread::WaitForNextAttempt(Download& download, int fruitless)
{
    const auto start = Clock::now();
    const auto deadline = download.progressAt + std::chrono::seconds(m_http.retrySeconds);
    if (start >= deadline) {
        runlog::Line("no progress in the last " + std::to_string(m_http.retrySeconds) + " s");
        return false;
    }
    // A second after an attempt that took the file further; else doubling.
    Clock::duration wait = std::chrono::seconds(1);
    if (fruitless > 0)
        wait = std::min<Clock::duration>(LONGEST_WAIT, std::chrono::seconds(1 << std::min(fruitless - 1, 5)));
    // No attempt starts past the budget: the last one starts at its end.
    wait = std::min(wait, deadline - start);
    runlog::Line("next download attempt in " +
                 std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s");
    const auto until = start + wait;
    for (auto now = start; !m_cancel && now < until; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
        PostStatus(download, wxString::Format("RETRY %d", static_cast<int>(left.count())));
        wxMilliSleep(10);
    }
    if (m_cancel)
        return false;
    PostStatus(download, "RETRY 0");
    return true;
}

wxThread::ExitCode MyWorkerThread::Entry()
{
    const HttpUrl url(m_url);
    if (url.IsOk()) {
        Download download(m_file);
        download.progressAt = download.arrivedAt = Clock::now();
        // Only a signed size tells a file cut short from a whole one.
        const bool resumable = m_signedSize >= 0;
        int fruitless = 0; // attempts in a row that did not take the file further
        for (int number = 1;; ++number) {
            const std::int32_t from = download.count;
            const Attempt attempt = Try(url, download);
            runlog::Line("download attempt " + std::to_string(number) + " from byte " + std::to_string(from) + ": " +
                         AttemptName(attempt) + ", " + std::to_string(download.count) + " bytes in the file");
            if (attempt == Attempt::STOPPED || m_cancel) {
                if (download.created)
                    m_file.Remove();
                return nullptr;
            }
            if (attempt == Attempt::PAGE) {
                // Asking again would only fetch the page again.
                if (download.created)
                    m_file.Remove();
                wxCommandEvent page(EVT_OI_SIGN_IN_PAGE, static_cast<int>(GetId()));
                Post(page, "");
                return nullptr;
            }
            if (attempt == Attempt::WHOLE) {
                // A file that cannot be held once written stays, without a
                // digest, for the end's check to refuse.
                m_file.FinishWriting(download.hasher.Finish());
                break;
            }
            if (attempt == Attempt::BROKEN && resumable) {
                fruitless = download.count > from ? 0 : fruitless + 1;
                if (WaitForNextAttempt(download, fruitless))
                    continue;
                if (m_cancel) {
                    if (download.created)
                        m_file.Remove();
                    return nullptr;
                }
            }
            // Given up, or refused: the existing warnings from here.
            runlog::Line("download given up");
            if (!download.announced) {
                wxCommandEvent failed(EVT_OI_FAILED, static_cast<int>(GetId()));
                Post(failed, DOWNLOAD_FAILED);
                return nullptr;
            }
            if (attempt != Attempt::REFUSED && download.created)
                m_file.Remove();
            break;
        }
    }
    wxCommandEvent end(EVT_OI_END, static_cast<int>(GetId()));
    Post(end, "END");
    return nullptr;
}

// One request: for the rest of the file once some of it is written.
MyWorkerThread::Attempt MyWorkerThread::Try(const HttpUrl& url, Download& download)
{
    HttpOptions http = m_http;
    download.attemptAt = Clock::now();
    download.arrivedMark = 0;
    http.watch = [this, &download](std::uint64_t received) { return Watch(download, received); };
    const bool resuming = download.count > 0;
    if (resuming) {
        http.headers.push_back("Range: bytes=" + std::to_string(download.count) + "-");
        // A server that has another file by now sends all of it (200).
        if (download.validator)
            http.headers.push_back("If-Range: " + *download.validator);
    }
    long status = 0;
    const std::unique_ptr<HttpInputStream> in = url.Open(http, &status);
    if (m_cancel)
        return Attempt::STOPPED;
    if (!in)
        return IsSignInStatus(status) ? Attempt::PAGE
               : status == 0 || WorthRetrying(status) ? Attempt::BROKEN : Attempt::STATUS;
    // The rest of the file (206) is judged by its Content-Range; any other
    // answer could be a network's sign-in page, whose length says nothing.
    if (status != 206 && IsWebPage(*in))
        return m_cancel ? Attempt::STOPPED : Attempt::PAGE;
    const std::optional<std::uint64_t> length = in->ContentLength();
    if (!download.announced) {
        // 2 GiB or more cannot be counted or described: not an installer,
        // and nothing of it is read.
        if (length && *length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return Attempt::STATUS;
        wxCommandEvent total(EVT_OI_TOTAL_SIZE, static_cast<int>(GetId()));
        Post(total, wxString::Format("%i", length ? static_cast<int>(*length) : -1));
        download.announced = true;
    }
    const bool signedLengthKnown = m_signedSize >= 0;
    if (resuming && status == 206) {
        // Only the very range asked for is appended.
        const std::optional<std::string> range = in->Header("Content-Range");
        const std::optional<std::int64_t> total = range ? RangeTotal(*range) : std::nullopt;
        if ((total && *total != m_signedSize) ||
            (length && static_cast<std::int64_t>(*length) != m_signedSize - download.count)) {
            m_file.Refuse();
            return Attempt::REFUSED;
        }
        if (!range || *range != "bytes " + std::to_string(download.count) + "-" + std::to_string(m_signedSize - 1) + "/" +
                          std::to_string(m_signedSize))
            return Attempt::BROKEN;
    }
    else {
        if (resuming && status != 200)
            return Attempt::BROKEN;
        // Another length than the signed one is refused, and nothing of it
        // is read (the first answer's is judged at the end).
        if (signedLengthKnown && length && static_cast<std::int64_t>(*length) != m_signedSize) {
            if (resuming)
                m_file.Refuse();
            return Attempt::REFUSED;
        }
        if (resuming) {
            // The whole file again: it starts over, and the window shows it.
            if (!m_file.Restart()) {
                m_file.Remove();
                return Attempt::REFUSED;
            }
            download.hasher.Restart();
            download.count = 0;
            wxCommandEvent progress(EVT_OI_PROGRESS, static_cast<int>(GetId()));
            Post(progress, "0");
        }
        download.validator = IfRangeValidator(in->Header("ETag"), in->Header("Last-Modified"));
    }
    return Transfer(*in, download);
}

// How the reads of one attempt ended.
enum class MyWorkerThread::Ending
{
    READS_DONE,  // the answer ended, broke off or was cancelled, or the signed size is there
    PAST_SIGNED, // more than was signed arrived: the file is refused
    UNUSABLE,    // 2 GiB or more, or a write failed: the file is removed
};

// Ends writing before returning, so the window may check the file as soon as
// it handles the end event.
MyWorkerThread::Attempt MyWorkerThread::Transfer(wxInputStream& in, Download& download)
{
    if (!download.created) {
        for (std::unique_ptr<char[]>& buffer : download.buffers) {
            buffer = AllocateTransferBuffer();
            if (!buffer)
                return Attempt::REFUSED;
        }
        if (!m_file.Create())
            return Attempt::REFUSED;
        download.created = true;
    }
    const Ending ending = Receive(in, download);
    // Every block handed over is written, or a write failed: from here the
    // file is this thread's alone again.
    download.writer.Wait();
    if (ending == Ending::PAST_SIGNED) {
        m_file.Refuse();
        return Attempt::REFUSED;
    }
    if (ending == Ending::UNUSABLE || download.writeFailed) {
        m_file.Remove();
        return Attempt::REFUSED;
    }
    if (m_cancel)
        return Attempt::STOPPED;
    // With the signed size at hand, the count says whether the file is whole
    // (the signature then judges the bytes), however the connection ended.
    if (m_signedSize >= 0)
        return download.count == m_signedSize ? Attempt::WHOLE : Attempt::BROKEN;
    // Without it, a transfer that did not end as the server's answer ended
    // leaves no file: it is incomplete whatever its length.
    if (in.GetLastError() == wxSTREAM_READ_ERROR) {
        m_file.Remove();
        return Attempt::REFUSED;
    }
    return Attempt::WHOLE;
}

// Each block goes to the writer and the hasher, and the next one arrives
// while they work.
MyWorkerThread::Ending MyWorkerThread::Receive(wxInputStream& in, Download& download)
{
    // A matching Content-Length proves nothing about the body (chunked
    // framing overrides it): one byte past the signed size is read whatever
    // the headers say, and refuses the file.
    const bool signedLengthKnown = m_signedSize >= 0;
    const std::int64_t limit = signedLengthKnown ? m_signedSize + 1 : NO_LIMIT;
    wxCommandEvent progress(EVT_OI_PROGRESS, static_cast<int>(GetId()));
    std::int32_t& count = download.count;
    while (in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel && count < limit) {
        char* buffer = download.buffers[download.block].get();
        download.block = (download.block + 1) % std::size(download.buffers);
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(BLOCK_SIZE, limit - count));
        in.Read(buffer, want);
        const size_t received = in.LastRead();
        // The byte past the signed size is not written: the file never
        // holds more than was signed.
        if (signedLengthKnown && static_cast<std::int64_t>(received) > m_signedSize - count)
            return Ending::PAST_SIGNED;
        // 2 GiB or more cannot be counted or described: not an installer.
        if (received > static_cast<size_t>(std::numeric_limits<std::int32_t>::max() - count))
            return Ending::UNUSABLE;
        download.writer.Add(buffer, received);
        download.hasher.Add(buffer, received);
        if (download.writeFailed)
            return Ending::UNUSABLE;
        count += static_cast<std::int32_t>(received);
        if (count - download.counted >= PROGRESS_BYTES) {
            download.counted = count;
            download.progressAt = Clock::now();
        }
        if (in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel)
            Post(progress, wxString::Format("%i", static_cast<int>(count)));
        if (in.Eof())
            break;
    }
    return Ending::READS_DONE;
}
