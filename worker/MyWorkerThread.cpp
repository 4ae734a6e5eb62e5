#include "worker/MyWorkerThread.h"

#include "install/InstallerFile.h"
#include "log/RunLog.h"
#include "net/HttpUrl.h"
#include "net/WebPage.h"
#include "worker/AnswerJudgement.h"
#include "worker/BlockPool.h"
#include "worker/IfRange.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Removes the installer file when the download ends without it whole.
class FileGuard
{
public:
    explicit FileGuard(InstallerFile& file) : m_file(file) {}
    ~FileGuard()
    {
        if (!m_kept)
            m_file.Remove();
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;
    void Keep() { m_kept = true; }

private:
    InstallerFile& m_file;
    bool m_kept = false;
};

} // namespace

// How one attempt ended.
enum class MyWorkerThread::Attempt
{
    WHOLE,   // every signed byte is in the file
    BROKEN,  // broke off, or the server said "not now": worth another attempt
    ENDED,   // the download's fate is settled: its result says how
    STOPPED, // cancelled
};

// What the attempts of one download share.
struct MyWorkerThread::Download
{
    Download(MyWorkerThread& worker, const CancelToken& cancel)
        : writer(
              [this, &worker](const Block& block) {
                  // Once a write failed, nothing after it is written.
                  if (writeError == 0)
                      writeError = worker.WriteBlock(block).error;
              },
              cancel),
          hasher([this](const Block& block) { digest.Update(block.bytes.get(), block.size); }, cancel)
    {
    }

    DownloadResult result; // what is known so far
    // Declared before the stages, which give their blocks back before it goes.
    std::unique_ptr<BlockPool> pool;
    DigestBuilder digest;
    std::atomic<int> writeError{0};
    // Writes the file: no other thread touches it while a block waits here.
    BlockStage writer;
    BlockStage hasher;
    // The file's length at the last progress, and when that was (the start
    // until then). Progress counts from there, whatever the file did since:
    // a server that ignores Range and breaks off at the same place writes
    // the same bytes again and never makes any, so the budget ends it.
    std::int64_t counted = 0;
    Clock::time_point progressAt;
    // For the window: when the last KiB arrived, the body bytes of this
    // attempt then, when this attempt started, and the last wait told.
    Clock::time_point arrivedAt;
    std::uint64_t arrivedMark = 0;
    Clock::time_point attemptAt;
    DownloadWait told;
};

// For the run's log.
const char* MyWorkerThread::AttemptName(Attempt attempt, const DownloadResult& result)
{
    switch (attempt) {
    case Attempt::WHOLE:
        return "whole";
    case Attempt::BROKEN:
        return "broken off";
    case Attempt::STOPPED:
        return "cancelled";
    case Attempt::ENDED:
        break;
    }
    switch (result.kind) {
    case DownloadResult::Kind::SIGN_IN_PAGE:
        return "a web page, not written";
    case DownloadResult::Kind::NETWORK:
        return "refused for its status";
    case DownloadResult::Kind::DISK:
        return "the file could not be written";
    case DownloadResult::Kind::NO_MEMORY:
        return "no memory for its buffers";
    case DownloadResult::Kind::NO_THREAD:
        return "a thread could not be started";
    default:
        break;
    }
    return "refused";
}

MyWorkerThread::MyWorkerThread(DownloadObserver& observer, std::string url, InstallerFile& file,
                               DownloadOptions options)
    : wxThread(wxTHREAD_JOINABLE), m_url(std::move(url)), m_file(file), m_observer(observer),
      m_options(std::move(options))
{
    m_options.http.cancel = &m_cancel;
    m_options.http.limit = TransferLimit::STEADY_PROGRESS;
    Create(0);
}

bool MyWorkerThread::Stop(std::chrono::milliseconds limit)
{
    m_cancel.Cancel();
    {
        std::unique_lock<std::mutex> lock(m_endMutex);
        if (!m_ended.wait_for(lock, limit, [this] { return m_done; }))
            return false;
    }
    Wait();
    return true;
}

std::unique_ptr<char[]> MyWorkerThread::AllocateTransferBuffer()
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[BLOCK_SIZE]);
}

std::optional<std::thread> MyWorkerThread::StartThread(std::function<void()> body)
{
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

InstallerFile::FileStatus MyWorkerThread::WriteBlock(const Block& block)
{
    return m_file.Write(block.bytes.get(), block.size);
}

wxThread::ExitCode MyWorkerThread::Entry()
{
    DownloadResult result;
    try {
        result = Fetch();
    } catch (const std::bad_alloc&) {
        // What a download holds is gone with its stack, the file included.
        result = DownloadResult();
        result.kind = DownloadResult::Kind::NO_MEMORY;
    }
    m_observer.OnFinished(std::move(result));
    {
        const std::lock_guard<std::mutex> lock(m_endMutex);
        m_done = true;
    }
    m_ended.notify_all();
    return nullptr;
}

DownloadResult MyWorkerThread::Fetch()
{
    const HttpUrl url(m_url);
    if (!url.IsOk()) {
        DownloadResult result;
        result.transportError = "not an http or https URL with a host";
        return result;
    }
    FileGuard guard(m_file);
    Download download(*this, m_cancel);
    DownloadResult& result = download.result;
    download.progressAt = download.arrivedAt = Clock::now();
    int fruitless = 0; // attempts in a row that did not take the file further
    for (;;) {
        const std::int64_t from = result.written;
        const Attempt attempt = Try(url, download);
        ++result.attempts;
        runlog::Line("download attempt " + std::to_string(result.attempts) + " from byte " + std::to_string(from) +
                     ": " + AttemptName(attempt, result) + ", " + std::to_string(result.written) + " bytes in the file");
        if (attempt == Attempt::STOPPED || m_cancel.Cancelled()) {
            result.kind = DownloadResult::Kind::CANCELLED;
            return std::move(result);
        }
        if (attempt == Attempt::ENDED)
            return std::move(result);
        if (attempt == Attempt::WHOLE) {
            download.hasher.Wait();
            if (!m_file.FinishWriting()) {
                result.kind = DownloadResult::Kind::REFUSED;
                result.refusal = DownloadResult::Refusal::NOT_HELD;
                return std::move(result);
            }
            guard.Keep();
            result.kind = DownloadResult::Kind::WHOLE;
            result.digest = download.digest.Finish();
            return std::move(result);
        }
        fruitless = result.written > from ? 0 : fruitless + 1;
        if (!WaitForNextAttempt(download, fruitless)) {
            result.kind = m_cancel.Cancelled() ? DownloadResult::Kind::CANCELLED : DownloadResult::Kind::NETWORK;
            if (!m_cancel.Cancelled())
                runlog::Line("download given up");
            return std::move(result);
        }
    }
}

// One request: for the rest of the file once some of it is written.
MyWorkerThread::Attempt MyWorkerThread::Try(const HttpUrl& url, Download& download)
{
    DownloadResult& result = download.result;
    HttpOptions http = m_options.http;
    download.attemptAt = Clock::now();
    download.arrivedMark = 0;
    http.watch = [this, &download](std::uint64_t received) { return Watch(download, received); };
    if (result.written > 0) {
        http.headers.push_back("Range: bytes=" + std::to_string(result.written) + "-");
        // A server that has another file by now sends all of it (200).
        if (result.validator)
            http.headers.push_back("If-Range: " + *result.validator);
    }
    const HttpOpenResult opened = url.Open(http);
    result.status = opened.status;
    result.transportError = opened.error;
    AnswerFacts facts;
    facts.status = opened.status;
    facts.body = opened.stream != nullptr;
    if (opened.stream) {
        facts.length = opened.stream->ContentLength();
        facts.contentRange = opened.stream->Header("Content-Range");
        facts.page = facts.status != 206 && IsWebPage(*opened.stream);
    }
    if (m_cancel.Cancelled())
        return Attempt::STOPPED;
    const auto end = [&result](DownloadResult::Kind kind, DownloadResult::Refusal refusal) {
        result.kind = kind;
        result.refusal = refusal;
        return Attempt::ENDED;
    };
    const AnswerVerdict verdict = JudgeAnswer(facts, result.written, m_options.signedSize);
    switch (verdict) {
    case AnswerVerdict::RETRY:
        return Attempt::BROKEN;
    case AnswerVerdict::PAGE:
        // Asking again would only fetch the page again.
        return end(DownloadResult::Kind::SIGN_IN_PAGE, DownloadResult::Refusal::NONE);
    case AnswerVerdict::REFUSE_STATUS:
        return end(DownloadResult::Kind::NETWORK, DownloadResult::Refusal::NONE);
    case AnswerVerdict::REFUSE_TOO_LARGE:
        return end(DownloadResult::Kind::REFUSED, DownloadResult::Refusal::TOO_LARGE);
    case AnswerVerdict::REFUSE_LENGTH:
        return end(DownloadResult::Kind::REFUSED, DownloadResult::Refusal::LENGTH);
    case AnswerVerdict::REFUSE_RANGE:
        return end(DownloadResult::Kind::REFUSED, DownloadResult::Refusal::RANGE);
    case AnswerVerdict::READ_FROM_START:
        result.validator = IfRangeValidator(opened.stream->Header("ETag"), opened.stream->Header("Last-Modified"));
        break;
    case AnswerVerdict::APPEND:
        break;
    }
    if (!result.started) {
        result.started = true;
        m_observer.OnStarted();
    }
    return Transfer(*opened.stream, download, verdict == AnswerVerdict::READ_FROM_START);
}

// What the download needs before its first byte, once: the buffers, the
// writing and hashing threads, the file.
bool MyWorkerThread::Prepare(Download& download)
{
    if (download.pool)
        return true;
    DownloadResult& result = download.result;
    download.pool = std::make_unique<BlockPool>(m_options.blocks, [this] { return AllocateTransferBuffer(); });
    if (!download.pool->IsComplete()) {
        result.kind = DownloadResult::Kind::NO_MEMORY;
        return false;
    }
    const ThreadStarter start = [this](std::function<void()> body) { return StartThread(std::move(body)); };
    if (!download.writer.Start(start) || !download.hasher.Start(start)) {
        result.kind = DownloadResult::Kind::NO_THREAD;
        return false;
    }
    if (const InstallerFile::FileStatus created = m_file.Create(); !created.Ok()) {
        result.kind = DownloadResult::Kind::DISK;
        result.disk = created;
        result.diskStep = "create";
        return false;
    }
    return true;
}

// Ends writing before returning: from then on the file is this thread's
// alone again.
MyWorkerThread::Attempt MyWorkerThread::Transfer(wxInputStream& in, Download& download, bool fromStart)
{
    DownloadResult& result = download.result;
    if (!Prepare(download))
        return Attempt::ENDED;
    if (fromStart && result.written > 0) {
        // The whole file again: it starts over, and the window shows it.
        download.hasher.Wait();
        if (const InstallerFile::FileStatus emptied = m_file.Restart(); !emptied.Ok()) {
            result.kind = DownloadResult::Kind::DISK;
            result.disk = emptied;
            result.diskStep = "empty";
            return Attempt::ENDED;
        }
        download.digest = DigestBuilder();
        result.written = 0;
        m_observer.OnReceived(0);
    }
    const Attempt reads = Receive(in, download);
    download.writer.Wait();
    if (reads == Attempt::ENDED)
        return reads;
    if (download.writeError != 0) {
        result.kind = DownloadResult::Kind::DISK;
        result.disk = InstallerFile::FileStatus{download.writeError};
        result.diskStep = "write";
        return Attempt::ENDED;
    }
    if (m_cancel.Cancelled())
        return Attempt::STOPPED;
    // The count says whether the file is whole (the signature then judges the
    // bytes), however the connection ended.
    return result.written == m_options.signedSize ? Attempt::WHOLE : Attempt::BROKEN;
}

// Each block goes to the writer and the hasher, and the next one arrives
// while they work. ENDED when more than signed arrived; otherwise the reads
// are over, for whatever reason.
MyWorkerThread::Attempt MyWorkerThread::Receive(wxInputStream& in, Download& download)
{
    DownloadResult& result = download.result;
    // A matching Content-Length proves nothing about the body (chunked
    // framing overrides it): one byte past the signed size is read whatever
    // the headers say, and refuses the file.
    const std::int64_t limit = m_options.signedSize + 1;
    std::int64_t& count = result.written;
    while (in.GetLastError() == wxSTREAM_NO_ERROR && count < limit) {
        FillingBlock block = download.pool->Take(m_cancel);
        if (!block)
            break;
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(BLOCK_SIZE, limit - count));
        in.Read(block->bytes.get(), want);
        const size_t received = in.LastRead();
        // The byte past the signed size is not written: the file never
        // holds more than was signed.
        if (static_cast<std::int64_t>(received) > m_options.signedSize - count) {
            result.kind = DownloadResult::Kind::REFUSED;
            result.refusal = DownloadResult::Refusal::PAST_SIGNED;
            return Attempt::ENDED;
        }
        block->size = received;
        if (received > 0) {
            FilledBlock filled = BlockPool::Share(std::move(block));
            download.writer.Add(filled);
            download.hasher.Add(std::move(filled));
        }
        if (download.writeError != 0)
            break;
        count += static_cast<std::int64_t>(received);
        if (count - download.counted >= PROGRESS_BYTES) {
            download.counted = count;
            download.progressAt = Clock::now();
        }
        if (in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel.Cancelled())
            m_observer.OnReceived(count);
        if (in.Eof())
            break;
    }
    return Attempt::BROKEN;
}

void MyWorkerThread::Tell(Download& download, const DownloadWait& wait)
{
    if (wait == download.told)
        return;
    download.told = wait;
    m_observer.OnWaiting(wait);
}

bool MyWorkerThread::Watch(Download& download, std::uint64_t received)
{
    const auto now = Clock::now();
    if (received >= download.arrivedMark + HttpOptions::MIN_BYTES_PER_WINDOW) {
        download.arrivedMark = received;
        download.arrivedAt = now;
        Tell(download, DownloadWait{});
    } else if (now - std::max(download.arrivedAt, download.attemptAt) >= QUIET_NOTICE) {
        const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - download.arrivedAt);
        Tell(download, DownloadWait{DownloadWait::Kind::QUIET, static_cast<int>(quiet.count())});
    }
    // An attempt that started within the budget may run for one time-out
    // past it: the longest without progress is the budget plus the time-out.
    const auto cut = download.progressAt + m_options.retryBudget + std::chrono::seconds(m_options.http.timeoutSeconds);
    return !m_cancel.Cancelled() && now < cut;
}

bool MyWorkerThread::WaitForNextAttempt(Download& download, int fruitless)
{
    const auto start = Clock::now();
    const auto deadline = download.progressAt + m_options.retryBudget;
    if (start >= deadline) {
        runlog::Line("no progress in the last " + std::to_string(m_options.retryBudget.count()) + " s");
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
    // The window counts the seconds down; each wait lasts until the next.
    const auto until = start + wait;
    for (auto now = start; now < until; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
        Tell(download, DownloadWait{DownloadWait::Kind::RETRY, static_cast<int>(left.count())});
        if (m_cancel.WaitFor(until - (left - std::chrono::seconds(1)) - now))
            return false;
    }
    Tell(download, DownloadWait{DownloadWait::Kind::RETRY, 0});
    return true;
}
