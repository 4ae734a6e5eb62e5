#include "install/InstallerFile.h"
#include "net/NetInit.h"
#include "support/LoopbackServer.h"
#include "support/Processes.h"
#include "worker/BlockStage.h"
#include "worker/MyWorkerThread.h"
#include "worker/events.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands in for the window: records every event in the order handled.
class Recorder : public wxEvtHandler
{
public:
    explicit Recorder(bool withStatus = false)
    {
        if (withStatus)
            Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_STATUS), [this](wxCommandEvent& e) { Record("STATUS", e); });
        Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_TOTAL_SIZE), [this](wxCommandEvent& e) { Record("TOTAL", e); });
        Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_PROGRESS), [this](wxCommandEvent& e) { Record("PROGRESS", e); });
        Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_FAILED), [this](wxCommandEvent& e) { Record("FAILED", e); m_final = true; });
        Bind(wxEventTypeTag<wxCommandEvent>(EVT_OI_END), [this](wxCommandEvent& e) { Record("END", e); m_final = true; });
    }

    bool Ended() const { return m_final; }

    std::vector<std::string> WaitForFinalEvent(std::chrono::seconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_final && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(5ms);
        }
        // Nothing may follow the final event.
        std::this_thread::sleep_for(100ms);
        wxTheApp->ProcessPendingEvents();
        return m_events;
    }

    bool objectsWereTheTarget = true;

private:
    void Record(const char* kind, wxCommandEvent& event)
    {
        m_events.push_back(std::string(kind) + " " + std::string(event.GetString().utf8_str()));
        objectsWereTheTarget = objectsWereTheTarget && event.GetEventObject() == this;
    }

    std::vector<std::string> m_events;
    bool m_final = false;
};

class ObservedWorker : public MyWorkerThread
{
public:
    ObservedWorker(wxEvtHandler* frame, wxString url, InstallerFile& file, HttpOptions http, bool withBuffer = true,
                   std::int64_t signedSize = -1)
        : MyWorkerThread(frame, std::move(url), file, http, signedSize), m_withBuffer(withBuffer)
    {
    }

protected:
    std::unique_ptr<char[]> AllocateTransferBuffer() override
    {
        return m_withBuffer ? MyWorkerThread::AllocateTransferBuffer() : nullptr;
    }

private:
    bool m_withBuffer;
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

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
    return bytes;
}

const std::string FAILED =
    "FAILED There was a problem while trying to download latest Reruruv driver.\n"
    "Please check your internet connection and run the installer again.";

struct WorkerCase
{
    const char* name;
    std::function<void(Exchange&)> serve;
    std::vector<std::string> events;
    bool fileExists;
    std::string file;
    const char* url = "/ReruruvDriver.exe"; // joined to the server unless absolute
    bool uncreatableFile = false;
    bool noBuffer = false;
};

void PrintTo(const WorkerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<WorkerCase> WorkerCases()
{
    auto send = [](std::string bytes) { return [bytes](Exchange& x) { x.Send(bytes); }; };
    const std::string million = Pattern(1000000);
    const std::string threeBlocks = Pattern(3 * 524288);
    const std::string partial = Pattern(700000);
    return {
        {"empty", send(HttpAnswer(200, "")), {"TOTAL 0", "END END"}, true, ""},
        {"last_block_not_announced", send(HttpAnswer(200, million)), {"TOTAL 1000000", "PROGRESS 524288", "END END"},
         true, million},
        {"exact_blocks", send(HttpAnswer(200, threeBlocks)),
         {"TOTAL 1572864", "PROGRESS 524288", "PROGRESS 1048576", "PROGRESS 1572864", "END END"}, true, threeBlocks},
        {"no_length", send(HttpAnswer(200, million, false)), {"TOTAL -1", "PROGRESS 524288", "END END"}, true,
         million},
        {"not_found", send(HttpAnswer(404, "no")), {FAILED}, false, ""},
        {"bare_file_name", send(HttpAnswer(200, "x")), {"END END"}, false, "", "online.exe"},
        {"other_scheme", send(HttpAnswer(200, "x")), {"END END"}, false, "", "ftp://127.0.0.1/x.exe"},
        {"unwritable_directory", send(HttpAnswer(200, million)), {"TOTAL 1000000", "END END"}, false, "",
         "/ReruruvDriver.exe", true},
        {"broken_mid_block", send("HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n" + partial),
         {"TOTAL 1000000", "PROGRESS 524288", "END END"}, false, ""},
        {"redirect_body_saved", send("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved"),
         {"TOTAL 5", "END END"}, true, "moved"},
        {"no_transfer_buffer", send(HttpAnswer(200, million)), {"TOTAL 1000000", "END END"}, false, "",
         "/ReruruvDriver.exe", false, true},
    };
}

class WorkerEvents : public testing::TestWithParam<WorkerCase>
{
};

TEST_P(WorkerEvents, PostsTheSequenceAndWritesTheFile)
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
    HttpOptions http;
    http.timeoutSeconds = 2;
    ObservedWorker worker(&recorder, url, *file, http, !c.noBuffer);
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(recorder.WaitForFinalEvent(), c.events);
    EXPECT_TRUE(worker.Stop(10s)) << "the worker did not end";
    EXPECT_TRUE(recorder.objectsWereTheTarget);
    if (!c.uncreatableFile) {
        ASSERT_EQ(FileExists(path), c.fileExists);
    }
    // The end event comes with the file written, held and hashed.
    EXPECT_EQ(file->Digest().has_value(), c.fileExists);
    if (c.fileExists) {
        EXPECT_TRUE(ReadFile(path) == c.file) << "file of " << ReadFile(path).size() << " bytes";
        EXPECT_TRUE(file->Digest() == DigestOf(c.file)) << "the digest is not of the bytes written";
    }
}

// What the worker's buffers rely on: with depth + 1 of them used in turn, the
// one filled next is done with when Add returns, however slow the stage; and
// Wait returns with every block done, in the order handed over.
TEST(BlockStage, ABufferIsFilledAgainOnlyOnceItsBlockIsDone)
{
    constexpr size_t depth = 3;
    constexpr int blocks = 40;
    std::vector<std::vector<char>> buffers(depth + 1, std::vector<char>(4096));
    std::vector<int> done;
    bool intact = true;
    BlockStage stage(depth, [&](const char* data, size_t size) {
        // Slower than the filling: a buffer filled too early shows here.
        std::this_thread::sleep_for(1ms);
        const char number = static_cast<char>(done.size());
        intact = intact && std::all_of(data, data + size, [number](char c) { return c == number; });
        done.push_back(static_cast<int>(done.size()));
    });
    for (int i = 0; i < blocks; ++i) {
        std::vector<char>& buffer = buffers[i % buffers.size()];
        std::fill(buffer.begin(), buffer.end(), static_cast<char>(i));
        stage.Add(buffer.data(), buffer.size());
    }
    stage.Wait();
    EXPECT_EQ(done.size(), static_cast<size_t>(blocks));
    EXPECT_TRUE(intact) << "a block changed while it waited";
}

// A server that sends 2 GiB or more cannot make the 32-bit count overflow: the
// transfer stops before the block that would, and the file is not kept.
TEST(WorkerCount, StopsBeforePassing2GiBAndDropsTheFile)
{
    NetInitialize();
    const std::string block(1 << 20, '\0');
    LoopbackServer server([&](Exchange& x) {
        if (!x.Send("HTTP/1.0 200 OK\r\n\r\n"))
            return;
        for (int mib = 0; mib < 2048 + 4 && x.Send(block); ++mib) {
        }
    });
    // Memory-backed when possible: 2 GiB go through the file.
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s/oi-count-XXXXXX", shm ? shm : "/tmp");
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::unique_ptr<InstallerFile> file = InstallerUnder(pattern);
    ASSERT_NE(file, nullptr);
    const std::string path(file->Path().fn_str());

    Recorder recorder;
    ObservedWorker worker(&recorder, server.Url("/big.exe"), *file, HttpOptions());
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    const std::vector<std::string> events = recorder.WaitForFinalEvent(120s);
    EXPECT_TRUE(worker.Stop(10s));
    ASSERT_EQ(events.size(), 1u + 4095u + 1u);
    EXPECT_EQ(events.front(), "TOTAL -1");
    EXPECT_EQ(events[events.size() - 2], "PROGRESS 2146959360"); // 4095 blocks: the next would pass 2^31 - 1
    EXPECT_EQ(events.back(), "END END");
    EXPECT_FALSE(FileExists(path));
    // The per-user directory and whatever is left in it.
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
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

// A write that fails (a full disk, a quota) ends the download: the file goes,
// whether or not its size was signed, and the window hears the end. The
// kernel fails the writes past the file's first MiB.
TEST(WorkerWrite, AFailedWriteRemovesTheFile)
{
    NetInitialize();
    const std::string bytes = Pattern(4 << 20);
    for (const std::int64_t signedSize : {std::int64_t{-1}, static_cast<std::int64_t>(bytes.size())}) {
        SCOPED_TRACE(signedSize < 0 ? "no signed size" : "signed size");
        LoopbackServer server([&](Exchange& x) { x.Send(HttpAnswer(200, bytes)); });
        TempDir dir;
        const std::unique_ptr<InstallerFile> file = InstallerUnder(dir.Path());
        ASSERT_NE(file, nullptr);
        const std::string path(file->Path().fn_str());
        Recorder recorder;
        HttpOptions http;
        http.timeoutSeconds = 5;
        std::vector<std::string> events;
        {
            FileSizeLimit limit((1 << 20) + 1000);
            ASSERT_TRUE(limit.IsSet());
            ObservedWorker worker(&recorder, server.Url("/R.exe"), *file, http, true, signedSize);
            ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
            events = recorder.WaitForFinalEvent();
            EXPECT_TRUE(worker.Stop(10s));
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "TOTAL 4194304");
        EXPECT_EQ(events.back(), "END END");
        EXPECT_FALSE(FileExists(path)) << "a file of " << ReadFile(path).size() << " bytes is left";
        EXPECT_FALSE(file->Digest().has_value());
    }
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
    HttpOptions http;
    http.timeoutSeconds = 60;
    ObservedWorker worker(&recorder, server.Url("/R.exe"), *file, http);
    ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
    // Wait until the body has started, so the worker sits in its read.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!FileExists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(FileExists(path));

    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(worker.Stop(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
    EXPECT_EQ(recorder.WaitForFinalEvent(0s), std::vector<std::string>{"TOTAL 1000000"}) << "nothing after a stop";
    EXPECT_FALSE(FileExists(path));
}

// Across attempts the window sees one download: one total, counts that go on
// (or back to 0 when the server sends the whole file again), one end; and the
// digest is of the file as it ends up, not of every byte that passed.
TEST(WorkerResume, OneDownloadToTheWindowAndADigestOfTheFinalFile)
{
    NetInitialize();
    const std::string bytes = Pattern(1000000);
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
         {"TOTAL 1000000", "PROGRESS 524288", "END END"}},
        {"200 with all of it", head + bytes,
         {"TOTAL 1000000", "PROGRESS 524288", "PROGRESS 0", "PROGRESS 524288", "END END"}},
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
        HttpOptions http;
        http.timeoutSeconds = 2;
        ObservedWorker worker(&recorder, server.Url("/R.exe"), *file, http, true, 1000000);
        ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
        std::vector<std::string> events = recorder.WaitForFinalEvent();
        EXPECT_TRUE(worker.Stop(10s));
        EXPECT_NE(asked.find("\r\nRange: bytes=700000-\r\n"), std::string::npos) << asked;
        // As in one download, the broken read and the last one are not announced.
        EXPECT_EQ(events, c.events);
        const std::string expected = c.second.rfind("HTTP/1.0 206", 0) == 0 ? std::string(700000, 'x') + bytes.substr(700000)
                                                                             : bytes;
        EXPECT_TRUE(ReadFile(std::string(file->Path().fn_str())) == expected);
        EXPECT_TRUE(file->Digest() == DigestOf(expected)) << "the digest is not of the file";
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

    One& Add(LoopbackServer::Handler serve, HttpOptions http, std::int64_t signedSize)
    {
        NetInitialize();
        runs.emplace_back(std::make_unique<One>());
        One& one = *runs.back();
        one.server = std::make_unique<LoopbackServer>(std::move(serve));
        one.file = InstallerUnder(one.dir.Path());
        one.recorder = std::make_unique<Recorder>(true);
        one.worker = std::make_unique<ObservedWorker>(one.recorder.get(), one.server->Url("/R.exe"), *one.file, http,
                                                      true, signedSize);
        return one;
    }

    void RunAll()
    {
        const auto started = std::chrono::steady_clock::now();
        for (auto& one : runs)
            EXPECT_EQ(one->worker->Run(), wxTHREAD_NO_ERROR);
        for (auto& one : runs) {
            while (!one->recorder->Ended() && std::chrono::steady_clock::now() - started < 60s) {
                wxTheApp->ProcessPendingEvents();
                std::this_thread::sleep_for(5ms);
            }
            one->took = std::chrono::steady_clock::now() - started;
        }
        for (auto& one : runs) {
            one->events = one->recorder->WaitForFinalEvent(0s);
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
    const std::string bytes = Pattern(1000000);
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
        HttpOptions http;
        http.timeoutSeconds = 2;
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
            http, 1000000);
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
    }
}

// Whenever the count cannot move, the window hears why: a countdown to the
// next attempt (waits that double, the last one cut to the budget's end), or
// how long nothing has arrived; and that it is over once bytes arrive again.
TEST(WorkerStatus, TheWindowHearsWhatTheDownloadWaitsFor)
{
    const std::string bytes = Pattern(1000000);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    ParallelRun run;

    HttpOptions quietOptions;
    quietOptions.timeoutSeconds = 8; // longer than the silence, which is no failure then
    run.Add(
        [&](Exchange& x) {
            if (x.Send(head + bytes.substr(0, 100000))) {
                x.Stall(6500ms);
                x.Send(bytes.substr(100000));
            }
        },
        quietOptions, 1000000);

    HttpOptions brokenOptions;
    brokenOptions.timeoutSeconds = 2;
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
        brokenOptions, 1000000);

    HttpOptions budgetOptions;
    budgetOptions.timeoutSeconds = 2;
    budgetOptions.retrySeconds = 8;
    run.Add([](Exchange&) {}, budgetOptions, 1000000);

    run.RunAll();
    EXPECT_EQ(run.runs[0]->events, (std::vector<std::string>{"TOTAL 1000000", "STATUS QUIET 5", "STATUS QUIET 6",
                                                             "STATUS ", "PROGRESS 524288", "END END"}));
    EXPECT_EQ(run.runs[1]->events, (std::vector<std::string>{"TOTAL 1000000", "PROGRESS 524288", "STATUS RETRY 1",
                                                             "STATUS RETRY 0", "STATUS ", "END END"}));
    // Attempts at 0, 1, 3 and 7 s; the next wait would be 8 s, but the budget
    // ends at 8 s: one last attempt then, and the warning.
    EXPECT_EQ(run.runs[2]->events,
              (std::vector<std::string>{"STATUS RETRY 1", "STATUS RETRY 0", "STATUS RETRY 2", "STATUS RETRY 1",
                                        "STATUS RETRY 0", "STATUS RETRY 4", "STATUS RETRY 3", "STATUS RETRY 2",
                                        "STATUS RETRY 1", "STATUS RETRY 0", "STATUS RETRY 1", "STATUS RETRY 0", FAILED}));
    EXPECT_EQ(run.runs[2]->server->RequestHeads().size(), 5u);
    EXPECT_GE(run.runs[2]->took, 8s);
    EXPECT_LT(run.runs[2]->took, 8s + 2s + 1s) << "past the budget plus the time-out";
}

INSTANTIATE_TEST_SUITE_P(Loopback, WorkerEvents, testing::ValuesIn(WorkerCases()),
                         [](const testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

} // namespace
