#include "worker/MyWorkerThread.h"

#include "install/InstallerFile.h"
#include "install/PartStore.h"
#include "log/RunLog.h"
#include "net/HttpUrl.h"
#include "net/WebPage.h"
#include "worker/AnswerJudgement.h"
#include "worker/BlockPool.h"
#include "worker/IfRange.h"
#include "worker/RunningTime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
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

// "160.0 MB", of 2^20 bytes, for the log.
std::string Megabytes(std::int64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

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
    // The signed size of what is fetched now: the copy's, then the URL's.
    std::int64_t size = 0;
    // A resumed file that did not match its signature was started over.
    bool startedOver = false;
    // Declared before the stages, which give their blocks back before it goes.
    std::unique_ptr<BlockPool> pool;
    DigestBuilder digest;
    std::atomic<int> writeError{0};
    // Writes the file: no other thread touches it while a block waits here.
    BlockStage writer;
    BlockStage hasher;
    // The budget's clock: only time the program could run counts.
    RunningTime running{ReadClocks()};
    // The file's length at the last progress, and when that was (the start
    // until then) in running time. Progress counts from there, whatever the
    // file did since: a server that ignores Range and breaks off at the same
    // place writes the same bytes again and never makes any, so the budget
    // ends it.
    std::int64_t counted = 0;
    std::chrono::nanoseconds progressAt{0};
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
    if (!url.IsOk() && !m_options.copy) {
        DownloadResult result;
        result.transportError = "not an http or https URL with a host";
        return result;
    }
    FileGuard guard(m_file);
    DownloadResult result;
    {
        // Its stages are joined when it goes: the file is this thread's alone.
        Download download(*this, m_cancel);
        result = FetchInto(url, download);
    }
    if (result.kind == DownloadResult::Kind::WHOLE) {
        guard.Keep();
        // Whatever was kept of this release is in the file now.
        if (m_options.keepIn)
            m_options.keepIn->RemoveKept();
    } else {
        KeepForNextRun(result);
    }
    return result;
}

DownloadResult MyWorkerThread::FetchInto(const HttpUrl& url, Download& download)
{
    DownloadResult& result = download.result;
    if (m_options.copy) {
        if (TakeCopy(download) || result.kind != DownloadResult::Kind::NETWORK)
            return std::move(result);
        if (!url.IsOk()) {
            result.kind = DownloadResult::Kind::REFUSED;
            result.refusal = DownloadResult::Refusal::COPY;
            return std::move(result);
        }
    }
    download.size = m_options.signedSize;
    if (m_options.resume && !TakeKeptPart(download))
        return std::move(result);
    download.arrivedAt = Clock::now();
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
            const InstallerDigest digest = download.digest.Finish();
            // A kept part may not be the start of the file the server has now
            // (its server could not tell, or the disk changed it): once, the
            // whole file again.
            if (result.resumedFrom > 0 && m_options.signature && !download.startedOver &&
                !VerifyDigest(digest, *m_options.signature)) {
                runlog::Line("the file resumed from " + std::to_string(result.resumedFrom) +
                             " bytes kept by an earlier run does not match its signature: downloaded again from "
                             "its first byte");
                download.startedOver = true;
                result.resumedFrom = 0;
                result.validator.reset();
                if (!StartOver(download))
                    return std::move(result);
                // A download of its own, with a budget of its own.
                RenewBudget(download);
                fruitless = 0;
                continue;
            }
            if (!m_file.FinishWriting()) {
                result.kind = DownloadResult::Kind::REFUSED;
                result.refusal = DownloadResult::Refusal::NOT_HELD;
                return std::move(result);
            }
            result.kind = DownloadResult::Kind::WHOLE;
            result.digest = digest;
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

bool MyWorkerThread::StartOver(Download& download)
{
    DownloadResult& result = download.result;
    download.hasher.Wait();
    if (const InstallerFile::FileStatus emptied = m_file.Restart(); !emptied.Ok()) {
        result.kind = DownloadResult::Kind::DISK;
        result.disk = emptied;
        result.diskStep = "empty";
        return false;
    }
    download.digest = DigestBuilder();
    result.written = 0;
    // The budget goes on: a server that answers every request from the
    // first byte and breaks off at the same place makes no progress.
    m_observer.OnReceived(0);
    return true;
}

void MyWorkerThread::RenewBudget(Download& download)
{
    download.counted = download.result.written;
    download.progressAt = download.running.Advance(ReadClocks());
}

// The copy goes through the file's writer and hasher like a download, and
// only its digest, of the bytes written, says whether it is the release.
bool MyWorkerThread::TakeCopy(Download& download)
{
    const DownloadOptions::Copy& copy = *m_options.copy;
    DownloadResult& result = download.result;
    download.size = copy.size;
    if (!Prepare(download))
        return false;
    m_observer.OnStarted(copy.size);
    const Attempt copied = Transfer(*copy.bytes, download, true, copy.size + 1);
    // The folder's file is not held longer than it is read (a share).
    m_options.copy->bytes.reset();
    if (m_cancel.Cancelled()) {
        result.kind = DownloadResult::Kind::CANCELLED;
        return false;
    }
    if (copied == Attempt::ENDED && result.kind == DownloadResult::Kind::DISK)
        return false;
    std::string why;
    if (copied == Attempt::WHOLE) {
        download.hasher.Wait();
        const InstallerDigest digest = download.digest.Finish();
        if (VerifyDigest(digest, copy.signature)) {
            if (!m_file.FinishWriting()) {
                result.kind = DownloadResult::Kind::REFUSED;
                result.refusal = DownloadResult::Refusal::NOT_HELD;
                return false;
            }
            runlog::Line("installer taken from " + copy.from + ": " + std::to_string(result.written) +
                         " bytes, its signature matches");
            result.kind = DownloadResult::Kind::WHOLE;
            result.copied = true;
            result.digest = digest;
            return true;
        }
        why = "its signature does not match it";
    } else {
        why = copied == Attempt::ENDED ? "it is longer than signed"
                                       : std::to_string(result.written) + " bytes of " + std::to_string(copy.size) +
                                             " signed could be read";
    }
    runlog::Line("not taken from " + copy.from + ": " + why + "; downloaded instead");
    result.kind = DownloadResult::Kind::NETWORK;
    result.refusal = DownloadResult::Refusal::NONE;
    // A file that cannot be emptied ends it: its result says so. The
    // download that follows has a budget of its own.
    if (StartOver(download))
        RenewBudget(download);
    return false;
}

bool MyWorkerThread::TakeKeptPart(Download& download)
{
    const DownloadOptions::Resume& kept = *m_options.resume;
    DownloadResult& result = download.result;
    if (!Prepare(download))
        return false;
    m_observer.OnStarted(m_options.signedSize);
    // The window's figures start where the kept part ends, at once.
    const Attempt copied = Transfer(*kept.bytes, download, true, kept.length, false);
    // Let go of it: a whole download removes it, or keeping replaces it.
    m_options.resume->bytes.reset();
    if (copied == Attempt::ENDED)
        return false;
    if (m_cancel.Cancelled()) {
        result.kind = DownloadResult::Kind::CANCELLED;
        return false;
    }
    // What could be read of it, if not all: the rest comes from the server.
    result.resumedFrom = result.written;
    result.validator = kept.validator;
    download.counted = result.written;
    download.progressAt = download.running.Advance(ReadClocks());
    runlog::Line("resuming from " + Megabytes(result.written) + " kept by an earlier run (" +
                 std::to_string(result.written) + " bytes)");
    m_observer.OnReceived(result.written);
    m_observer.OnResumed(result.written);
    return true;
}

// Only what a next run can go on from: a part of the release the server
// named, cut short by the network or the user, never one the server's answer
// or the disk made doubtful.
void MyWorkerThread::KeepForNextRun(const DownloadResult& result)
{
    using Kind = DownloadResult::Kind;
    if (!m_options.keepIn || !m_options.signature || result.copied || !m_file.IsCreated() ||
        (result.kind != Kind::CANCELLED && result.kind != Kind::NETWORK && result.kind != Kind::SIGN_IN_PAGE))
        return;
    // Read through a handle of the very file written, as it is.
    if (!m_file.FinishWriting())
        return;
    KeptPart part;
    part.signature = m_options.signature->signature;
    part.size = m_options.signedSize;
    part.length = std::min(result.written, m_file.Size().value_or(0));
    part.keptAt = static_cast<std::int64_t>(std::time(nullptr));
    part.validator = result.validator;
    if (part.length <= 0 || part.length >= part.size)
        return;
    if (m_options.keepIn->Keep(part, [this](const PartStore::Sink& sink) { return m_file.ReadAll(sink); }))
        runlog::Line("kept " + Megabytes(part.length) + " for the next run (" + std::to_string(part.length) +
                     " bytes, in " + std::string(m_options.keepIn->Directory().utf8_str()) + ")");
    else
        runlog::Line("the " + std::to_string(part.length) + " bytes downloaded could not be kept for the next run");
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
        m_observer.OnStarted(m_options.signedSize);
    }
    return Transfer(*opened.stream, download, verdict == AnswerVerdict::READ_FROM_START, m_options.signedSize + 1);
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
MyWorkerThread::Attempt MyWorkerThread::Transfer(wxInputStream& in, Download& download, bool fromStart,
                                                 std::int64_t limit, bool announce)
{
    DownloadResult& result = download.result;
    if (!Prepare(download))
        return Attempt::ENDED;
    // The whole file again: it starts over, and the window shows it.
    if (fromStart && result.written > 0 && !StartOver(download))
        return Attempt::ENDED;
    const Attempt reads = Receive(in, download, limit, announce);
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
    return result.written == download.size ? Attempt::WHOLE : Attempt::BROKEN;
}

// Each block goes to the writer and the hasher, and the next one arrives
// while they work. ENDED when more than signed arrived; otherwise the reads
// are over, for whatever reason. A matching Content-Length proves nothing
// about the body (chunked framing overrides it): the caller's limit is one
// byte past the signed size whatever the headers say, and that byte refuses
// the file.
MyWorkerThread::Attempt MyWorkerThread::Receive(wxInputStream& in, Download& download, std::int64_t limit,
                                                bool announce)
{
    DownloadResult& result = download.result;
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
        if (static_cast<std::int64_t>(received) > download.size - count) {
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
            download.progressAt = download.running.Advance(ReadClocks());
        }
        if (announce && in.GetLastError() == wxSTREAM_NO_ERROR && !m_cancel.Cancelled())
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
    // A connection that a pause outlasted is ended by the transport's own
    // time-out; the budget goes on from where the pause began.
    const auto cut = download.progressAt + m_options.retryBudget + std::chrono::seconds(m_options.http.timeoutSeconds);
    return !m_cancel.Cancelled() && download.running.Advance(ReadClocks()) < cut;
}

bool MyWorkerThread::WaitForNextAttempt(Download& download, int& fruitless)
{
    RunningTime& running = download.running;
    const auto start = running.Advance(ReadClocks());
    const auto deadline = download.progressAt + std::chrono::nanoseconds(m_options.retryBudget);
    if (start >= deadline) {
        runlog::Line("no progress in the last " + std::to_string(m_options.retryBudget.count()) + " s");
        return false;
    }
    // Whatever kept the program from running (the process stopped, the
    // machine asleep) may have ended the outage too: no wait, and the waits
    // double again from the first.
    const auto resumeAtOnce = [&](std::chrono::nanoseconds gap) {
        fruitless = 0;
        runlog::Line("the program could not run for " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(gap).count()) +
                     " s (stopped, or the computer asleep): the next download attempt starts at once");
        Tell(download, DownloadWait{DownloadWait::Kind::RETRY, 0});
        return true;
    };
    if (const auto gap = running.TakeGap())
        return resumeAtOnce(*gap);
    // A second after an attempt that took the file further; else doubling.
    std::chrono::nanoseconds wait = std::chrono::seconds(1);
    if (fruitless > 0)
        wait = std::min<std::chrono::nanoseconds>(LONGEST_WAIT, std::chrono::seconds(1 << std::min(fruitless - 1, 5)));
    // No attempt starts past the budget: the last one starts at its end.
    wait = std::min(wait, deadline - start);
    runlog::Line("next download attempt in " +
                 std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s");
    // The window counts the seconds down; the clocks are read every tick, so
    // that a pause shows as one.
    const auto until = start + wait;
    for (auto now = start; now < until; now = running.Advance(ReadClocks())) {
        if (const auto gap = running.TakeGap())
            return resumeAtOnce(*gap);
        const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
        Tell(download, DownloadWait{DownloadWait::Kind::RETRY, static_cast<int>(left.count())});
        if (m_cancel.WaitFor(std::min<std::chrono::nanoseconds>(RunningTime::TICK, until - now)))
            return false;
    }
    Tell(download, DownloadWait{DownloadWait::Kind::RETRY, 0});
    return true;
}
