#include "install/InstallerFile.h"
#include "net/NetInit.h"
#include "support/LoopbackServer.h"
#include "support/Processes.h"
#include "worker/AnswerJudgement.h"
#include "worker/BlockPool.h"
#include "worker/MyWorkerThread.h"
#include "worker/RunningTime.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Kind = DownloadResult::Kind;
using Refusal = DownloadResult::Refusal;

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::WHOLE:
        return "WHOLE";
    case Kind::CANCELLED:
        return "CANCELLED";
    case Kind::SIGN_IN_PAGE:
        return "SIGN_IN_PAGE";
    case Kind::REFUSED:
        return "REFUSED";
    case Kind::NETWORK:
        return "NETWORK";
    case Kind::DISK:
        return "DISK";
    case Kind::NO_MEMORY:
        return "NO_MEMORY";
    case Kind::NO_THREAD:
        break;
    }
    return "NO_THREAD";
}

// Stands in for the run: records what the download tells, in the order told,
// on the worker's thread.
class Recorder : public DownloadObserver
{
public:
    explicit Recorder(bool withWaits = false) : m_withWaits(withWaits) {}

    void OnStarted(std::int64_t) override { Record("STARTED"); }
    void OnResumed(std::int64_t bytes) override { Record("RESUMED " + std::to_string(bytes)); }
    void OnReceived(std::int64_t bytes) override { Record("RECEIVED " + std::to_string(bytes)); }
    void OnWaiting(const DownloadWait& wait) override
    {
        if (!m_withWaits)
            return;
        const std::string seconds = " " + std::to_string(wait.seconds);
        switch (wait.kind) {
        case DownloadWait::Kind::RETRY:
            return Record("WAIT RETRY" + seconds);
        case DownloadWait::Kind::QUIET:
            return Record("WAIT QUIET" + seconds);
        case DownloadWait::Kind::NONE:
            break;
        }
        Record("WAIT");
    }
    void OnFinished(DownloadResult result) override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::string("FINISHED ") + KindName(result.kind));
        ++m_results;
        m_result = std::move(result);
        m_finished.notify_all();
    }

    bool Finished()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_results > 0;
    }
    // Every report up to the result; nothing may follow it.
    std::vector<std::string> WaitForResult(std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait_for(lock, limit, [this] { return m_results > 0; });
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        lock.lock();
        return m_events;
    }
    DownloadResult Result()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(m_results, 1) << "one result, once";
        return m_result;
    }

private:
    void Record(const std::string& event)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }

    const bool m_withWaits;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::vector<std::string> m_events;
    int m_results = 0;
    DownloadResult m_result;
};

// The worker with the faults a test can put in: no memory for the buffers,
// a thread the system will not start, a slow disk.
struct Faults
{
    bool noBuffer = false;
    int failThread = 0; // the n-th thread of the download does not start (1 is the first)
    std::chrono::milliseconds writeDelay{0};
};

class ObservedWorker : public MyWorkerThread
{
public:
    ObservedWorker(DownloadObserver& observer, std::string url, InstallerFile& file, DownloadOptions options,
                   Faults faults = Faults())
        : MyWorkerThread(observer, std::move(url), file, std::move(options)), m_faults(faults)
    {
    }

    int ThreadsAsked() const { return m_threads; }

protected:
    std::unique_ptr<char[]> AllocateTransferBuffer() override
    {
        return m_faults.noBuffer ? nullptr : MyWorkerThread::AllocateTransferBuffer();
    }
    std::optional<std::thread> StartThread(std::function<void()> body) override
    {
        if (++m_threads == m_faults.failThread)
            return std::nullopt;
        return MyWorkerThread::StartThread(std::move(body));
    }
    InstallerFile::FileStatus WriteBlock(const Block& block) override
    {
        std::this_thread::sleep_for(m_faults.writeDelay);
        return MyWorkerThread::WriteBlock(block);
    }

private:
    const Faults m_faults;
    std::atomic<int> m_threads{0};
};

std::unique_ptr<InstallerFile> InstallerUnder(const std::string& dir)
{
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(wxString(dir.c_str(), *wxConvFileName));
    EXPECT_NE(file, nullptr);
    return file;
}

InstallerDigest DigestOf(const std::string& bytes)
{
    DigestBuilder digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Finish();
}

// Every 8 bytes say which 512 KiB block they are in and where in it, so a
// block written or hashed in another's place shows.
std::string Stamped(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const std::uint32_t word[2] = {static_cast<std::uint32_t>(i / MyWorkerThread::BLOCK_SIZE),
                                       static_cast<std::uint32_t>(i % MyWorkerThread::BLOCK_SIZE)};
        std::memcpy(&bytes[i], word, std::min<size_t>(8, size - i));
    }
    return bytes;
}

DownloadOptions Options(std::int64_t signedSize, long timeoutSeconds = 2)
{
    DownloadOptions options;
    options.signedSize = signedSize;
    options.http.timeoutSeconds = timeoutSeconds;
    options.retryBudget = 5s;
    return options;
}

struct WorkerCase
{
    const char* name;
    std::function<void(Exchange&)> serve;
    std::int64_t signedSize;
    std::vector<std::string> events;
    Kind kind;
    std::string file = "<none>"; // what is held at the end; "<none>" when nothing is left
    Refusal refusal = Refusal::NONE;
    long status = 200;
    const char* url = "/ReruruvDriver.exe"; // joined to the server unless absolute
    bool uncreatableFile = false;
    Faults faults = Faults();
};

void PrintTo(const WorkerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<WorkerCase> WorkerCases()
{
    auto send = [](std::string bytes) { return [bytes](Exchange& x) { x.Send(bytes); }; };
    const std::string million = Stamped(1000000);
    const std::string threeBlocks = Stamped(3 * 524288);
    const std::int64_t M = 1000000;
    const std::string S = "STARTED", R1 = "RECEIVED 524288";
    Faults noBuffer;
    noBuffer.noBuffer = true;
    return {
        {"empty", send(HttpAnswer(200, "")), 0, {S, "FINISHED WHOLE"}, Kind::WHOLE, ""},
        {"last_block_not_announced", send(HttpAnswer(200, million)), M, {S, R1, "FINISHED WHOLE"}, Kind::WHOLE, million},
        {"exact_blocks", send(HttpAnswer(200, threeBlocks)), 3 * 524288,
         {S, R1, "RECEIVED 1048576", "RECEIVED 1572864", "FINISHED WHOLE"}, Kind::WHOLE, threeBlocks},
        {"no_length", send(HttpAnswer(200, million, false)), M, {S, R1, "FINISHED WHOLE"}, Kind::WHOLE, million},
        {"redirect_body_saved", send("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved"), 5,
         {S, "FINISHED WHOLE"}, Kind::WHOLE, "moved", Refusal::NONE, 302},
        {"not_found", send(HttpAnswer(404, "no")), M, {"FINISHED NETWORK"}, Kind::NETWORK, "<none>", Refusal::NONE, 404},
        {"bare_file_name", send(HttpAnswer(200, "x")), 1, {"FINISHED NETWORK"}, Kind::NETWORK, "<none>", Refusal::NONE,
         0, "online.exe"},
        {"other_scheme", send(HttpAnswer(200, "x")), 1, {"FINISHED NETWORK"}, Kind::NETWORK, "<none>", Refusal::NONE,
         0, "ftp://127.0.0.1/x.exe"},
        {"uncreatable_file", send(HttpAnswer(200, million)), M, {S, "FINISHED DISK"}, Kind::DISK, "<none>",
         Refusal::NONE, 200, "/ReruruvDriver.exe", true},
        // The rest is refused: given up where it broke, nothing kept.
        {"broken_mid_block",
         [million](Exchange& x) {
             if (x.Head().find("\r\nRange:") == std::string::npos)
                 x.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + million.substr(0, 700000));
             else
                 x.Send(HttpAnswer(404, "gone"));
         },
         M, {S, R1, "FINISHED NETWORK"}, Kind::NETWORK, "<none>", Refusal::NONE, 404},
        {"other_length_than_signed", send(HttpAnswer(200, million)), M + 1, {"FINISHED REFUSED"}, Kind::REFUSED,
         "<none>", Refusal::LENGTH},
        {"2_GiB_announced", send("HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + million), M,
         {"FINISHED REFUSED"}, Kind::REFUSED, "<none>", Refusal::TOO_LARGE},
        {"longer_than_signed_without_length", send(HttpAnswer(200, million + "#", false)), M, {S, R1, "FINISHED REFUSED"},
         Kind::REFUSED, "<none>", Refusal::PAST_SIGNED},
        {"sign_in_page", send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>Sign in</body></html>"), M,
         {"FINISHED SIGN_IN_PAGE"}, Kind::SIGN_IN_PAGE},
        {"no_transfer_buffer", send(HttpAnswer(200, million)), M, {S, "FINISHED NO_MEMORY"}, Kind::NO_MEMORY, "<none>",
         Refusal::NONE, 200, "/ReruruvDriver.exe", false, noBuffer},
    };
}

class WorkerResults : public testing::TestWithParam<WorkerCase>
{
};

TEST_P(WorkerResults, TellTheDownloadAndEndWithItsResult)
{
    const WorkerCase& c = GetParam();
    NetInitialize();
    LoopbackServer server(c.serve);
    TempDir dir;
    const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
    ASSERT_NE(file, nullptr);
    const std::string path(file->Path().fn_str());
    // A directory where the file should be: not even root can create it.
    if (c.uncreatableFile) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    const std::string url = std::string(c.url).rfind("/", 0) == 0 ? server.Url(c.url) : c.url;

    Recorder recorder;
    ObservedWorker worker(recorder, url, *file, Options(c.signedSize), c.faults);
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(recorder.WaitForResult(), c.events);
    EXPECT_TRUE(worker.Stop(10s)) << "the worker did not end";
    const DownloadResult result = recorder.Result();
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.started, std::find(c.events.begin(), c.events.end(), "STARTED") != c.events.end());
    if (c.kind == Kind::DISK) {
        EXPECT_EQ(result.diskStep, "create");
        EXPECT_EQ(result.disk.error, EEXIST);
        EXPECT_FALSE(result.disk.DiskFull());
    }
    // The result comes with the file written, held and hashed, or gone.
    EXPECT_EQ(result.digest.has_value(), c.kind == Kind::WHOLE);
    if (!c.uncreatableFile) {
        ASSERT_EQ(FileExists(path), c.file != "<none>");
    }
    if (c.file != "<none>") {
        EXPECT_TRUE(ReadFile(path) == c.file) << "file of " << ReadFile(path).size() << " bytes";
        EXPECT_TRUE(result.digest == DigestOf(c.file)) << "the digest is not of the bytes written";
        EXPECT_EQ(result.written, static_cast<std::int64_t>(c.file.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, WorkerResults, testing::ValuesIn(WorkerCases()),
                         [](const testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

// The bytes hashed are the bytes written, however far the writer lags behind:
// a slow disk (a write takes 20 ms) behind more buffers than the usual, a
// pattern in which every block differs, and a file that must come out whole
// with the digest of its own bytes.
TEST(WorkerBlocks, ASlowWriterWritesAndHashesEveryBlockAsItArrived)
{
    NetInitialize();
    const std::string bytes = Stamped(12 * MyWorkerThread::BLOCK_SIZE + 1000);
    for (const size_t blocks : {size_t(4), size_t(6)}) {
        SCOPED_TRACE(std::to_string(blocks) + " buffers");
        LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, bytes)); });
        TempDir dir;
        const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
        ASSERT_NE(file, nullptr);
        Recorder recorder;
        DownloadOptions options = Options(static_cast<std::int64_t>(bytes.size()));
        options.blocks = blocks;
        Faults slowDisk;
        slowDisk.writeDelay = 20ms;
        ObservedWorker worker(recorder, server.Url("/R.exe"), *file, options, slowDisk);
        ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
        recorder.WaitForResult();
        EXPECT_TRUE(worker.Stop(10s));
        const DownloadResult result = recorder.Result();
        ASSERT_EQ(result.kind, Kind::WHOLE);
        const std::string written = ReadFile(std::string(file->Path().fn_str()));
        EXPECT_EQ(written.size(), bytes.size());
        size_t wrongBlocks = 0;
        for (size_t at = 0; at < bytes.size(); at += MyWorkerThread::BLOCK_SIZE)
            wrongBlocks += at >= written.size() || bytes.compare(at, MyWorkerThread::BLOCK_SIZE, written, at,
                                                                  MyWorkerThread::BLOCK_SIZE) != 0;
        EXPECT_EQ(wrongBlocks, 0u) << "blocks on disk that are not the ones received";
        EXPECT_TRUE(result.digest == DigestOf(bytes)) << "the digest is not of the file received";
        EXPECT_TRUE(result.digest == DigestOf(written)) << "the digest is not of the file written";
    }
}

// A thread the system will not start ends the download with that result:
// no hang, nothing left, the worker joined.
TEST(WorkerThreads, AThreadThatCannotStartEndsTheDownloadWithItsResult)
{
    NetInitialize();
    const std::string bytes = Stamped(1000000);
    for (const int failing : {1, 2}) {
        SCOPED_TRACE("thread " + std::to_string(failing));
        LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, bytes)); });
        TempDir dir;
        const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
        ASSERT_NE(file, nullptr);
        Recorder recorder;
        Faults faults;
        faults.failThread = failing;
        ObservedWorker worker(recorder, server.Url("/R.exe"), *file, Options(1000000), faults);
        ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.WaitForResult(10s), (std::vector<std::string>{"STARTED", "FINISHED NO_THREAD"}));
        EXPECT_TRUE(worker.Stop(10s));
        EXPECT_EQ(recorder.Result().kind, Kind::NO_THREAD);
        EXPECT_GE(worker.ThreadsAsked(), failing);
        EXPECT_FALSE(FileExists(std::string(file->Path().fn_str())));
    }
}

// The process's writes past size bytes of a file fail (EFBIG), while it lasts.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t size) : m_handler(std::signal(SIGXFSZ, SIG_IGN))
    {
        rlimit limited{};
        m_set = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        limited = m_saved;
        limited.rlim_cur = size;
        m_set = m_set && setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool IsSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int);
    bool m_set = false;
};

// A write that fails ends the download with the system's error: the file
// goes, and the window hears the end. The kernel fails the writes past the
// file's first MiB.
TEST(WorkerWrite, AFailedWriteEndsTheDownloadWithItsErrorAndRemovesTheFile)
{
    NetInitialize();
    const std::string bytes = Stamped(4 << 20);
    LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, bytes)); });
    TempDir dir;
    const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
    ASSERT_NE(file, nullptr);
    const std::string path(file->Path().fn_str());
    Recorder recorder;
    {
        FileSizeLimit limit((1 << 20) + 1000);
        ASSERT_TRUE(limit.IsSet());
        ObservedWorker worker(recorder, server.Url("/R.exe"), *file, Options(static_cast<std::int64_t>(bytes.size()), 5));
        ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
        const std::vector<std::string> events = recorder.WaitForResult();
        EXPECT_TRUE(worker.Stop(10s));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "STARTED");
        EXPECT_EQ(events.back(), "FINISHED DISK");
    }
    const DownloadResult result = recorder.Result();
    EXPECT_EQ(result.diskStep, "write");
    EXPECT_EQ(result.disk.error, EFBIG);
    EXPECT_FALSE(result.disk.DiskFull());
    EXPECT_NE(result.disk.Describe().find("errno 27, File too large"), std::string::npos) << result.disk.Describe();
    EXPECT_FALSE(FileExists(path)) << "a file of " << ReadFile(path).size() << " bytes is left";
}

// Stopping is what lets the program end while a download hangs: the worker
// must leave its network wait long before the silence limit (a minute here)
// would end it; a healthy stop takes a fraction of a second.
TEST(WorkerStop, EndsAStalledDownloadAtOnceAndLeavesNoFile)
{
    NetInitialize();
    LoopbackServer server([](Exchange& x) {
        if (x.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n") && x.Send(std::string(1000, 'x')))
            x.Stall(120s);
    });
    TempDir dir;
    const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
    ASSERT_NE(file, nullptr);
    const std::string path(file->Path().fn_str());
    Recorder recorder;
    ObservedWorker worker(recorder, server.Url("/R.exe"), *file, Options(1000000, 60));
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    // Wait until the body has started, so the worker sits in its read.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!FileExists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(FileExists(path));

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.Stop(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
    EXPECT_EQ(recorder.WaitForResult(0s), (std::vector<std::string>{"STARTED", "FINISHED CANCELLED"}));
    EXPECT_FALSE(FileExists(path));
}

// Across attempts the window sees one download: one start, counts that go on
// (or back to 0 when the server sends the whole file again), one result; and
// the digest is of the file as it ends up, not of every byte that passed.
TEST(WorkerResume, OneDownloadToTheWindowAndADigestOfTheFinalFile)
{
    NetInitialize();
    const std::string bytes = Stamped(1000000);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    struct Case
    {
        const char* name;
        std::string second; // the answer to the request for the rest
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"206 with the rest",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 700000-999999/1000000\r\nContent-Length: 300000\r\n\r\n" +
             bytes.substr(700000),
         {"STARTED", "RECEIVED 524288", "FINISHED WHOLE"}},
        {"200 with all of it", head + bytes,
         {"STARTED", "RECEIVED 524288", "RECEIVED 0", "RECEIVED 524288", "FINISHED WHOLE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int requests = 0;
        std::string asked;
        LoopbackServer server([&](Exchange& x) {
            if (requests++ == 0) {
                // The first 700000 bytes differ from the file's: a restart must drop them.
                x.Send(head + std::string(700000, 'x'));
                return;
            }
            asked = x.Head();
            x.Send(c.second);
        });
        TempDir dir;
        const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
        ASSERT_NE(file, nullptr);
        Recorder recorder;
        ObservedWorker worker(recorder, server.Url("/R.exe"), *file, Options(1000000));
        ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
        std::vector<std::string> events = recorder.WaitForResult();
        EXPECT_TRUE(worker.Stop(10s));
        EXPECT_NE(asked.find("\r\nRange: bytes=700000-\r\n"), std::string::npos) << asked;
        // As in one download, the broken read and the last one are not announced.
        EXPECT_EQ(events, c.events);
        const std::string expected = c.second.rfind("HTTP/1.0 206", 0) == 0 ? std::string(700000, 'x') + bytes.substr(700000)
                                                                             : bytes;
        EXPECT_TRUE(ReadFile(std::string(file->Path().fn_str())) == expected);
        const DownloadResult result = recorder.Result();
        EXPECT_TRUE(result.digest == DigestOf(expected)) << "the digest is not of the file";
        EXPECT_EQ(result.attempts, 2);
    }
}

// Runs each case's worker at once, each against its own server, and waits
// for all: the cases' waits then cost no more than the longest one.
struct ParallelRun
{
    struct One
    {
        std::unique_ptr<LoopbackServer> server;
        TempDir dir;
        std::unique_ptr<InstallerFile> file;
        std::unique_ptr<Recorder> recorder;
        std::unique_ptr<ObservedWorker> worker;
        std::vector<std::string> events;
        std::chrono::steady_clock::duration took{};
    };

    One& Add(LoopbackServer::Handler serve, DownloadOptions options)
    {
        NetInitialize();
        runs.emplace_back(std::make_unique<One>());
        One& one = *runs.back();
        one.server = std::make_unique<LoopbackServer>(std::move(serve));
        one.file = InstallerUnder(one.dir.Path());
        one.recorder = std::make_unique<Recorder>(true);
        one.worker = std::make_unique<ObservedWorker>(*one.recorder, one.server->Url("/R.exe"), *one.file, options);
        return one;
    }

    void RunAll()
    {
        const auto started = std::chrono::steady_clock::now();
        for (auto& one : runs)
            EXPECT_EQ(one->worker->Run(), wxTHREAD_NO_ERROR);
        for (auto& one : runs) {
            while (!one->recorder->Finished() && std::chrono::steady_clock::now() - started < 60s)
                std::this_thread::sleep_for(5ms);
            one->took = std::chrono::steady_clock::now() - started;
        }
        for (auto& one : runs) {
            one->events = one->recorder->WaitForResult(0s);
            EXPECT_TRUE(one->worker->Stop(10s)) << "the worker did not end";
        }
    }

    std::vector<std::unique_ptr<One>> runs;
};

// The first answer's validators go back in If-Range only when they are valid
// header values and strong validators: whatever else the origin sent stays
// out of the resumed request, and the file is still resumed and whole.
TEST(WorkerResume, OnlyValidValidatorsGoBackInIfRange)
{
    const std::string bytes = Stamped(1000000);
    const std::string DATE = "Sat, 19 Dec 2026 10:00:00 GMT";
    const std::string LONGEST = "\"" + std::string(254, 'e') + "\""; // the longest sent back
    struct Case
    {
        const char* name;
        std::string headers; // of the first answer, each ending in \r\n
        const char* ifRange; // nullptr: none sent
    };
    const Case cases[] = {
        {"strong ETag", "ETag: \"v1\"\r\n", "\"v1\""},
        {"ETag with a bare CR", "ETag: \"x\"\rX-Injected: yes\r\n", nullptr},
        {"the same, with a date", "ETag: \"x\"\rX-Injected: yes\r\nLast-Modified: " + DATE + "\r\n", DATE.c_str()},
        {"ETag of 256 characters", "ETag: " + LONGEST + "\r\n", LONGEST.c_str()},
        {"ETag of 257 characters", "ETag: \"" + std::string(255, 'e') + "\"\r\n", nullptr},
        {"ETag with a blank", "ETag: \"a b\"\r\n", nullptr},
        {"ETag with a non-ASCII byte", "ETag: \"caf\xc3\xa9\"\r\n", nullptr},
        {"ETag without quotes", "ETag: v1\r\n", nullptr},
        {"weak ETag and a date", "ETag: W/\"v1\"\r\nLast-Modified: " + DATE + "\r\n", DATE.c_str()},
        {"date in the RFC 850 form", "Last-Modified: Saturday, 19-Dec-26 10:00:00 GMT\r\n", nullptr},
        {"date with a bare CR", "Last-Modified: " + DATE + "\rX-Injected: yes\r\n", nullptr},
        {"date out of range", "Last-Modified: Sat, 39 Dec 2026 10:00:00 GMT\r\n", nullptr},
    };
    ParallelRun run;
    for (const Case& c : cases) {
        auto requests = std::make_shared<int>(0); // the server thread's own
        run.Add(
            [&bytes, &c, requests](Exchange& x) {
                if ((*requests)++ == 0) {
                    x.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n" + c.headers + "\r\n" + bytes.substr(0, 700000));
                    return;
                }
                x.Send("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 700000-999999/1000000\r\n"
                       "Content-Length: 300000\r\n\r\n" +
                       bytes.substr(700000));
            },
            Options(1000000));
    }
    run.RunAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> heads = run.runs[i]->server->RequestHeads();
        ASSERT_EQ(heads.size(), 2u);
        const std::string& head = heads[1];
        EXPECT_NE(head.find("\r\nRange: bytes=700000-\r\n"), std::string::npos) << head;
        const size_t at = head.find("\r\nIf-Range:");
        if (c.ifRange)
            EXPECT_NE(head.find(std::string("\r\nIf-Range: ") + c.ifRange + "\r\n"), std::string::npos) << head;
        else
            EXPECT_EQ(at, std::string::npos) << head;
        // Every CR of the request ends a line, and nothing of the origin's
        // became a header line of its own.
        for (size_t cr = head.find('\r'); cr != std::string::npos; cr = head.find('\r', cr + 1))
            ASSERT_EQ(head[cr + 1], '\n') << "a bare CR at " << cr << " of " << head;
        EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
        EXPECT_TRUE(ReadFile(std::string(run.runs[i]->file->Path().fn_str())) == bytes);
        EXPECT_EQ(run.runs[i]->recorder->Result().validator.value_or("none"), c.ifRange ? c.ifRange : "none");
    }
}

// Whenever the count cannot move, the window hears why: a countdown to the
// next attempt (waits that double, the last one cut to the budget's end), or
// how long nothing has arrived; and that it is over once bytes arrive again.
TEST(WorkerStatus, TheWindowHearsWhatTheDownloadWaitsFor)
{
    const std::string bytes = Stamped(1000000);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    ParallelRun run;

    // Longer than the silence, which is no failure then.
    run.Add(
        [&](Exchange& x) {
            if (x.Send(head + bytes.substr(0, 100000))) {
                x.Stall(6500ms);
                x.Send(bytes.substr(100000));
            }
        },
        Options(1000000, 8));

    auto brokenRequests = std::make_shared<int>(0);
    run.Add(
        [&, brokenRequests](Exchange& x) {
            if ((*brokenRequests)++ == 0)
                x.Send(head + bytes.substr(0, 700000));
            else
                x.Send("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 700000-999999/1000000\r\n"
                       "Content-Length: 300000\r\n\r\n" +
                       bytes.substr(700000));
        },
        Options(1000000));

    DownloadOptions budget = Options(1000000);
    budget.retryBudget = 8s;
    run.Add([](Exchange&) {}, budget);

    run.RunAll();
    EXPECT_EQ(run.runs[0]->events, (std::vector<std::string>{"STARTED", "WAIT QUIET 5", "WAIT QUIET 6", "WAIT",
                                                             "RECEIVED 524288", "FINISHED WHOLE"}));
    EXPECT_EQ(run.runs[1]->events, (std::vector<std::string>{"STARTED", "RECEIVED 524288", "WAIT RETRY 1",
                                                             "WAIT RETRY 0", "WAIT", "FINISHED WHOLE"}));
    // Attempts at 0, 1, 3 and 7 s; the next wait would be 8 s, but the budget
    // ends at 8 s: one last attempt then, and the result.
    EXPECT_EQ(run.runs[2]->events,
              (std::vector<std::string>{"WAIT RETRY 1", "WAIT RETRY 0", "WAIT RETRY 2", "WAIT RETRY 1",
                                        "WAIT RETRY 0", "WAIT RETRY 4", "WAIT RETRY 3", "WAIT RETRY 2",
                                        "WAIT RETRY 1", "WAIT RETRY 0", "WAIT RETRY 1", "WAIT RETRY 0",
                                        "FINISHED NETWORK"}));
    EXPECT_EQ(run.runs[2]->server->RequestHeads().size(), 5u);
    EXPECT_FALSE(run.runs[2]->recorder->Result().started);
    EXPECT_GE(run.runs[2]->took, 8s);
    EXPECT_LT(run.runs[2]->took, 8s + 2s + 1s) << "past the budget plus the time-out";
}

// The budget's clock from readings a fake clock gives: the time between
// readings counts while it is the time between ticks; a stretch the process
// was stopped (the awake clock ran on) or the machine slept (only the total
// one ran on) counts as one tick and is told once, as a gap.
TEST(RunningTime, CountsOnlyTimeTheProgramCouldRun)
{
    using ms = std::chrono::milliseconds;
    struct Step
    {
        ms awake, total; // since the reading before
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        ms elapsed;
        std::optional<ms> gap; // told at the end
    };
    const auto ticks = [](int n, ms each) { return std::vector<Step>(static_cast<size_t>(n), Step{each, each}); };
    auto with = [](std::vector<Step> steps, Step step) {
        steps.push_back(step);
        return steps;
    };
    const Case cases[] = {
        {"ticks of 100 ms for 3 s", ticks(30, 100ms), 3000ms, std::nullopt},
        {"a slow tick of 1.5 s", with(ticks(3, 100ms), {1500ms, 1500ms}), 1800ms, std::nullopt},
        {"exactly the gap", with({}, {2000ms, 2000ms}), 2000ms, std::nullopt},
        {"stopped for 30 s", with(ticks(2, 100ms), {30000ms, 30000ms}), 300ms, 30000ms},
        {"asleep for 10 min", with(ticks(2, 100ms), {100ms, 600000ms}), 300ms, 600000ms},
        {"asleep, then stopped", with(with({}, {100ms, 5000ms}), {9000ms, 9000ms}), 200ms, 9000ms},
        {"a clock going back", with(ticks(1, 100ms), {-50ms, -50ms}), 100ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockReading now{std::chrono::hours(5), std::chrono::hours(7)};
        RunningTime running(now);
        std::chrono::nanoseconds elapsed{0};
        for (const Step& step : c.steps) {
            now.awake += step.awake;
            now.total += step.total;
            elapsed = running.Advance(now);
        }
        EXPECT_EQ(std::chrono::duration_cast<ms>(elapsed).count(), c.elapsed.count());
        EXPECT_EQ(running.Elapsed(), elapsed);
        const std::optional<std::chrono::nanoseconds> gap = running.TakeGap();
        EXPECT_EQ(gap.has_value(), c.gap.has_value());
        if (gap && c.gap) {
            EXPECT_EQ(std::chrono::duration_cast<ms>(*gap).count(), c.gap->count());
        }
        EXPECT_FALSE(running.TakeGap()) << "a gap is told once";
    }
}

// The judgement of one answer, for a file of 1000 signed bytes of which
// written are in the file: what is appended, started over, tried again or
// refused, with no socket in sight.
TEST(AnswerJudgement, DecidesWhatBecomesOfEachAnswer)
{
    using V = AnswerVerdict;
    struct Case
    {
        const char* name;
        AnswerFacts answer;
        std::int64_t written;
        AnswerVerdict verdict;
    };
    auto body = [](long status, std::optional<std::uint64_t> length, std::optional<std::string> range = std::nullopt,
                   bool page = false) { return AnswerFacts{status, true, length, std::move(range), page}; };
    auto none = [](long status) { return AnswerFacts{status, false, std::nullopt, std::nullopt, false}; };
    const Case cases[] = {
        {"no answer", none(0), 0, V::RETRY},
        {"503", none(503), 400, V::RETRY},
        {"429", none(429), 0, V::RETRY},
        {"404", none(404), 0, V::REFUSE_STATUS},
        {"403 to the request for the rest", none(403), 400, V::REFUSE_STATUS},
        {"the file", body(200, 1000), 0, V::READ_FROM_START},
        {"the file without a length", body(200, std::nullopt), 0, V::READ_FROM_START},
        {"a 302's body of the signed length", body(302, 1000), 0, V::READ_FROM_START},
        {"another length", body(200, 999), 0, V::REFUSE_LENGTH},
        {"2 GiB", body(200, std::uint64_t(1) << 31), 0, V::REFUSE_TOO_LARGE},
        {"a page", body(200, 1000, std::nullopt, true), 0, V::PAGE},
        {"a page for the rest", body(200, std::nullopt, std::nullopt, true), 400, V::PAGE},
        {"511 with a login page", body(511, 300), 0, V::PAGE},
        {"511 to the request for the rest", none(511), 400, V::PAGE},
        {"a 206 that opens like a page", body(206, 600, "bytes 400-999/1000", true), 400, V::APPEND},
        {"the rest asked for", body(206, 600, "bytes 400-999/1000"), 400, V::APPEND},
        {"the rest without a length", body(206, std::nullopt, "bytes 400-999/1000"), 400, V::APPEND},
        {"the whole file again", body(200, 1000), 400, V::READ_FROM_START},
        {"the whole file again, another length", body(200, 1001), 400, V::REFUSE_LENGTH},
        {"a rest from elsewhere", body(206, 1000, "bytes 0-999/1000"), 400, V::REFUSE_RANGE},
        {"a rest of another total", body(206, 600, "bytes 400-999/1001"), 400, V::REFUSE_RANGE},
        {"a rest of another length", body(206, 599, "bytes 400-999/1000"), 400, V::REFUSE_RANGE},
        {"a rest without Content-Range", body(206, 600), 400, V::RETRY},
        {"a rest of an unreadable range", body(206, 600, "bytes 400-999/*"), 400, V::RETRY},
        {"another answer to the request for the rest", body(203, 600), 400, V::RETRY},
        {"a 206 to the first request", body(206, 1000, "bytes 0-999/1000"), 0, V::READ_FROM_START},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeAnswer(c.answer, c.written, 1000), c.verdict) << c.name;
}

// What the writer and the hasher rely on: a block comes back to be filled
// only once every holder has let it go, and a wait for one ends on a cancel.
TEST(BlockPool, LendsABlockAgainOnlyOnceEveryHolderLetItGo)
{
    BlockPool pool(1, [] { return std::make_unique<char[]>(16); });
    ASSERT_TRUE(pool.IsComplete());
    CancelToken cancel;
    FilledBlock writer = BlockPool::Share(pool.Take(cancel));
    FilledBlock hasher = writer;
    ASSERT_NE(writer, nullptr);

    std::atomic<bool> lent{false};
    Block* again = nullptr;
    std::thread filler([&] {
        FillingBlock block = pool.Take(cancel);
        again = block.get();
        lent = true;
    });
    writer.reset();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(lent) << "lent again while the hasher still holds it";
    const Block* held = hasher.get();
    hasher.reset();
    filler.join();
    EXPECT_TRUE(lent);
    EXPECT_EQ(again, held);

    // All lent out: a cancel ends the wait with none.
    FillingBlock only = pool.Take(cancel);
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel.Cancel();
    });
    EXPECT_EQ(pool.Take(cancel), nullptr);
    canceller.join();

    BlockPool starved(3, [calls = 0]() mutable { return ++calls == 2 ? nullptr : std::make_unique<char[]>(16); });
    EXPECT_FALSE(starved.IsComplete());
}

} // namespace
