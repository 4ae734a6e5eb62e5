// Whatever the network, the server or the disk does, the real program ends
// with the right message and status 0, and starts only a complete, verified
// installer. One row per fault; the table is printed when a row differs.
#include "support/FakeUsb.h"
#include "support/Scenario.h"
#include "support/ServerStages.h"
#include "support/Signing.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <umockdev.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace stages;
// The stage, not a prompt's answer.
using stages::Answer;

// Headers, then a body that never ends or that comes a little at a time:
// each would keep a timer that any byte resets alive for ever.
const Stage ENDLESS = [](Exchange& x, const Release&) {
    const std::string block(1 << 16, 'e');
    if (x.Send("HTTP/1.0 200 OK\r\n\r\n"))
        for (int i = 0; i < 65536 && x.Send(block); ++i) {
        }
};
Stage Trickle(size_t bytesPerSecond, std::string head = "HTTP/1.0 200 OK\r\n\r\n", size_t seconds = 30)
{
    return [=](Exchange& x, const Release& r) {
        std::string h = head;
        const size_t at = h.find("@SIZE@");
        if (at != std::string::npos)
            h.replace(at, 6, std::to_string(r.bytes.size()));
        if (!x.Send(h))
            return;
        for (size_t sent = 0; sent < r.bytes.size() && sent < seconds * bytesPerSecond; sent += bytesPerSecond) {
            if (!x.Send(r.bytes.substr(sent, bytesPerSecond)))
                return;
            x.Stall(1s);
        }
    };
}
// Chunked framing beside a Content-Length of the signed size, then chunks
// without end: libcurl follows the chunks, so only a count of the body bytes
// bounds what is written.
Stage EndlessChunked(const std::string& version)
{
    return [=](Exchange& x, const Release& r) {
        const std::string chunk = "10000\r\n" + std::string(1 << 16, 'c') + "\r\n";
        if (x.Send(version + " 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: " +
                   std::to_string(r.bytes.size()) + "\r\n\r\n"))
            for (int i = 0; i < 65536 && x.Send(chunk); ++i) {
            }
    };
}
// A head that never ends: header lines a second apart, or interim answers
// without end. Neither is a byte of the file.
const Stage DRIPPING_HEAD = [](Exchange& x, const Release&) {
    const std::string line = "X-Drip: " + std::string(1090, 'd') + "\r\n";
    if (x.Send("HTTP/1.0 200 OK\r\n"))
        for (int i = 0; i < 120 && x.Send(line); ++i)
            x.Stall(1s);
};
// Faster than a KiB in the time-out, far slower than libcurl's own bound on
// a head (300 KB).
const Stage ENDLESS_102 = [](Exchange& x, const Release&) {
    for (int i = 0; i < 9000 && x.Send("HTTP/1.1 102 Processing\r\n\r\n"); ++i)
        x.Stall(10ms);
};

// The longest a server can keep a run going without delivering a byte of the
// file: the device list and the lookup a time-out each, then the download's
// budget and one time-out more (docs/protocol.md, the retry budget); and a few
// seconds for starting, a box and exiting.
constexpr int WITHOUT_A_BYTE_SECONDS = 3 * HTTP_TIMEOUT_SECONDS + RETRY_SECONDS + 5;

constexpr size_t PARTIAL = 700000;

struct Outcome
{
    std::string box;  // "caption|text" of each box, " + " between; "-" for none
    bool started;
    std::string disk; // what is left at the installer path
};

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.box == b.box && a.started == b.started && a.disk == b.disk;
}

struct FaultRow
{
    const char* area;
    const char* fault;
    Stage list = GOOD_LIST, lookup = GOOD_LOOKUP, download = GOOD_DOWNLOAD;
    Outcome expected;
    bool serverDown = false;
    bool deviceAttached = true;
    int attachAtPrompt = -1;     // attach the device while this prompt waits
    int cancelAtPrompt = -1;
    bool closeWindow = false;
    bool installerPathIsDirectory = false;
    bool limitAddressSpace = false;
    int withinSeconds = 0; // when not 0: the whole run ends within this
};

const std::string SERVER = BoxText(msg::WARNING, msg::SERVER_PROBLEMS);
const std::string PROMPT = BoxText(msg::CONFIRM, msg::CONNECT_DEVICE);
const std::string NO_VERSION = BoxText(msg::WARNING, msg::NO_NEW_VERSION);
const std::string INCOMPLETE = BoxText(msg::WARNING, msg::INCOMPLETE);
const std::string UNVERIFIED = BoxText(msg::WARNING, msg::NOT_VERIFIED);
const std::string NOT_WRITTEN = BoxText(msg::WARNING, msg::NOT_WRITTEN);
const std::string DOWNLOAD_FAILED =
    BoxText(msg::WARNING, "There was a problem while trying to download latest Reruruv driver.\n"
                      "Please check your internet connection and run the installer again.");

std::string Bytes(size_t n)
{
    return std::to_string(n) + " bytes";
}

class FaultMatrix : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_bed = umockdev_testbed_new(); }
    // Its directory under /tmp goes with it.
    static void TearDownTestSuite() { g_clear_object(&s_bed); }

    // closeWhen, when given, is asked about every 50 ms and the window is
    // closed once it says so; closedAt is when.
    Outcome RunRow(const FaultRow& row, const Release& release, const TempDir& temp,
                   std::function<bool()> closeWhen = nullptr,
                   std::chrono::steady_clock::time_point* closedAt = nullptr)
    {
        umockdev_testbed_clear(s_bed);
        if (row.deviceAttached)
            umockdev_testbed_add_from_string(s_bed, ReruruvDevice().c_str(), nullptr);
        // The run's own directory, once it is made.
        const auto path = [&temp] { return InstallerPathUnder(temp.Path()); };
        // Before the download's answer, on which the program creates the file.
        const Stage download = !row.installerPathIsDirectory ? row.download : [&](Exchange& x, const Release& r) {
            mkdir(path().c_str(), 0700);
            row.download(x, r);
        };

        std::unique_ptr<LoopbackServer> server;
        if (!row.serverDown) {
            server = std::make_unique<LoopbackServer>(ServeStages(row.list, row.lookup, download, release),
                                                      UPDATE_SERVER_PORT);
        }
        ProgramRunOptions options;
        options.tempDir = temp.Path();
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's shadow memory alone is larger
        if (row.limitAddressSpace)
            options.addressSpaceLimit = std::to_string(std::uint64_t(3) << 30);
#endif
        options.liveTestbedDir = umockdev_testbed_get_root_dir(s_bed);
        options.answer = [&](const MessageBoxSeen&, int index) {
            if (index == row.attachAtPrompt)
                umockdev_testbed_add_from_string(s_bed, ReruruvDevice().c_str(), nullptr);
            return index == row.cancelAtPrompt ? Answer::CANCEL : Answer::OK;
        };
        bool closed = false;
        std::function<bool()> close = row.closeWindow ? CloseProgressWindowOnceShown(closed) : nullptr;
        // Whatever the server sends, the file never holds more than was signed.
        off_t largest = 0;
        options.whileRunning = [&] {
            struct stat info;
            if (lstat(path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
                largest = std::max(largest, info.st_size);
            if (close && !close())
                close = nullptr;
            if (closeWhen && closeWhen()) {
                closed = RunCommand({"wmctrl", "-c", msg::TITLE}) == 0;
                if (closedAt)
                    *closedAt = std::chrono::steady_clock::now();
                closeWhen = nullptr;
            }
            return true;
        };
        const auto started = std::chrono::steady_clock::now();
        const ProgramRunResult run = RunProgram(options);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

        Outcome outcome;
        for (const MessageBoxSeen& box : run.boxes)
            outcome.box += (outcome.box.empty() ? "" : " + ") + box.caption + "|" + box.text;
        if (outcome.box.empty())
            outcome.box = "-";
        if (run.timedOut || run.exitStatus != 0 || run.stderrText.find("WXASSERT") != std::string::npos)
            outcome.box += " [exit " + std::to_string(run.exitStatus) + " signal " + std::to_string(run.signal) +
                           (run.timedOut ? " hung]" : "]");
        if ((row.closeWindow || closedAt) && !closed)
            outcome.box += " [window not closed]";
        if (row.withinSeconds && took.count() > row.withinSeconds)
            outcome.box += " [took " + std::to_string(took.count()) + " s]";
        if (largest > static_cast<off_t>(release.bytes.size()))
            outcome.box += " [the file grew to " + Bytes(static_cast<size_t>(largest)) + "]";
        // Only a run that ended without a box can have started anything.
        outcome.started = outcome.box == "-" && !row.closeWindow && !closedAt ? !WaitForStartMarker(path()).empty()
                                                                  : FileExists(path() + ".started");
        struct stat info;
        if (lstat(path().c_str(), &info) != 0)
            outcome.disk = "none";
        else
            outcome.disk = S_ISDIR(info.st_mode) ? "directory" : Bytes(static_cast<size_t>(info.st_size));
        return outcome;
    }

    static UMockdevTestbed* s_bed;
};

UMockdevTestbed* FaultMatrix::s_bed = nullptr;

std::string Describe(const Outcome& o)
{
    return o.box + (o.started ? " | started" : " | not started") + " | " + o.disk;
}

TEST_F(FaultMatrix, EveryFaultEndsWithItsMessageAndStatusZero)
{
    TempDir files;
    Release release;
    // Over two transfer blocks, so a transfer can break inside one.
    release.bytes = TestInstallerScript() + "exit 0\n" + std::string(1200000, 'R');
    WriteFile(files / "ReruruvDriver.exe", release.bytes);
    release.signature = SignWithTestKey(files / "ReruruvDriver.exe");
    release.url = UpdateServerUrl("/files/ReruruvDriver.exe");
    const size_t N = release.bytes.size();
    // Another build under the same name and of the same length.
    std::string otherBytes = release.bytes;
    otherBytes.back() = 'r';
    TempDir otherFiles;
    WriteFile(otherFiles / "ReruruvDriver.exe", otherBytes);
    const std::string otherSignature = SignWithTestKey(otherFiles / "ReruruvDriver.exe");

    auto size = [](size_t n) { return [n](const Release&) { return n; }; };
    const Outcome STARTED{"-", true, Bytes(N)};
    const FaultRow rows[] = {
        {"device list", "server down", GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"}, true},
        {"device list", "404", Answer(404, RERURUV_ID), GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"device list", "500", Answer(500, RERURUV_ID), GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"device list", "302 with the list as body", Raw("HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n" + std::string(RERURUV_ID)),
         GOOD_LOOKUP, GOOD_DOWNLOAD, STARTED},
        {"device list", "empty body", Answer(200, ""), GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"device list", "garbage status line", Raw("garbage\r\n\r\n" + std::string(RERURUV_ID)), GOOD_LOOKUP,
         GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"device list", "never answers (time-out)", SILENT, GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"device list", "trickles a byte a second", Trickle(1), GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"device list", "endless, 3 GiB address space", ENDLESS, GOOD_LOOKUP, GOOD_DOWNLOAD, {SERVER, false, "none"},
         false, true, -1, -1, false, false, true},
        {"device prompt", "Cancel", GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, {PROMPT, false, "none"}, false, false, -1, 0},
        {"device prompt", "text/plain list of hex ids, Cancel",
         Raw("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nVID=0x1234&PID=0x5678#VID=4660&PID=22136\n"),
         GOOD_LOOKUP, GOOD_DOWNLOAD, {PROMPT, false, "none"}, false, true, -1, 0},
        {"device prompt", "OK while missing, then attached", GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD,
         {PROMPT + " + " + PROMPT, true, Bytes(N)}, false, false, 1},
        {"lookup", "closed without answer", GOOD_LIST, HANG_UP, GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"lookup", "404", GOOD_LIST, Answer(404, ""), GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"lookup", "trickles a byte a second", GOOD_LIST, Trickle(1), GOOD_DOWNLOAD, {SERVER, false, "none"}},
        {"lookup", "endless, 3 GiB address space", GOOD_LIST, ENDLESS, GOOD_DOWNLOAD, {SERVER, false, "none"}, false,
         true, -1, -1, false, false, true},
        {"lookup", "no url=", GOOD_LIST, Answer(200, "nothing new"), GOOD_DOWNLOAD, {NO_VERSION, false, "none"}},
        {"lookup", "url= at position 0", GOOD_LIST,
         Lookup([](const Release& r) { return "url=\"" + r.url + "\" minisig=" + r.signature; }), GOOD_DOWNLOAD,
         {NO_VERSION, false, "none"}},
        {"lookup", "empty URL", GOOD_LIST, Answer(200, " url="), GOOD_DOWNLOAD, {UNVERIFIED, false, "none"}},
        {"lookup", "URL with another scheme", GOOD_LIST,
         Lookup([](const Release& r) { return LookupAnswer("ftp://127.0.0.1/ReruruvDriver.exe", r.signature); }),
         GOOD_DOWNLOAD, {UNVERIFIED, false, "none"}},
        {"lookup", "no signature", GOOD_LIST, Lookup([](const Release& r) { return LookupAnswer(r.url, ""); }),
         GOOD_DOWNLOAD, {UNVERIFIED, false, "none"}},
        {"lookup", "302 with the answer as body", GOOD_LIST,
         [](Exchange& x, const Release& r) {
             x.Send("HTTP/1.0 302 Found\r\nLocation: http://elsewhere.example/\r\n\r\n" +
                    LookupAnswer(r.url, r.signature));
         },
         GOOD_DOWNLOAD, STARTED},
        {"download", "404", GOOD_LIST, GOOD_LOOKUP, Answer(404, "gone"), {DOWNLOAD_FAILED, false, "none"}},
        {"download", "no Content-Length", GOOD_LIST, GOOD_LOOKUP,
         [](Exchange& x, const Release& r) { x.Send(HttpAnswer(200, r.bytes, false)); }, STARTED},
        {"download", "connection broken mid-block", GOOD_LIST, GOOD_LOOKUP, Download(size(N), size(PARTIAL)),
         {INCOMPLETE, false, "none"}},
        {"download", "stall mid-body (time-out)", GOOD_LIST, GOOD_LOOKUP, Download(size(N), size(PARTIAL), true),
         {INCOMPLETE, false, "none"}},
        {"download", "Content-Length larger than the body", GOOD_LIST, GOOD_LOOKUP, Download(size(N + 1000), size(N)),
         {UNVERIFIED, false, "none"}},
        {"download", "trickles 100 bytes a second", GOOD_LIST, GOOD_LOOKUP,
         Trickle(100, "HTTP/1.0 200 OK\r\nContent-Length: @SIZE@\r\n\r\n"), {INCOMPLETE, false, "none"}},
        // Enough for the time-out, far too little for the budget.
        {"download", "trickles 2 KB a second, for 90 s", GOOD_LIST, GOOD_LOOKUP,
         Trickle(2000, "HTTP/1.0 200 OK\r\nContent-Length: @SIZE@\r\n\r\n", 90), {INCOMPLETE, false, "none"}, false,
         true, -1, -1, false, false, false, WITHOUT_A_BYTE_SECONDS},
        {"download", "head drips a header line a second", GOOD_LIST, GOOD_LOOKUP, DRIPPING_HEAD,
         {DOWNLOAD_FAILED, false, "none"}, false, true, -1, -1, false, false, false, WITHOUT_A_BYTE_SECONDS},
        {"download", "102 Processing answers without end", GOOD_LIST, GOOD_LOOKUP, ENDLESS_102,
         {DOWNLOAD_FAILED, false, "none"}, false, true, -1, -1, false, false, false, WITHOUT_A_BYTE_SECONDS},
        {"download", "Content-Length 2^32 + size, size bytes", GOOD_LIST, GOOD_LOOKUP,
         [](Exchange& x, const Release& r) {
             x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string((std::uint64_t(1) << 32) + r.bytes.size()) +
                    "\r\n\r\n" + r.bytes);
         },
         {DOWNLOAD_FAILED, false, "none"}},
        {"download", "Content-Length 2^31", GOOD_LIST, GOOD_LOOKUP,
         [](Exchange& x, const Release& r) { x.Send("HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n" + r.bytes); },
         {DOWNLOAD_FAILED, false, "none"}},
        {"download", "body larger than Content-Length", GOOD_LIST, GOOD_LOOKUP, Download(size(N - 100), size(N)),
         {UNVERIFIED, false, "none"}},
        {"download", "chunked, endless, signed length", GOOD_LIST, GOOD_LOOKUP, EndlessChunked("HTTP/1.0"),
         {UNVERIFIED, false, "none"}},
        {"download", "the same, HTTP/1.1 status line", GOOD_LIST, GOOD_LOOKUP, EndlessChunked("HTTP/1.1"),
         {UNVERIFIED, false, "none"}},
        {"download", "302 with the installer as body", GOOD_LIST, GOOD_LOOKUP,
         [](Exchange& x, const Release& r) {
             x.Send("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: " + std::to_string(r.bytes.size()) +
                    "\r\n\r\n" + r.bytes);
         },
         STARTED},
        {"download", "302 with another body", GOOD_LIST, GOOD_LOOKUP,
         Raw("HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved"), {UNVERIFIED, false, "none"}},
        {"download", "installer file cannot be created", GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD,
         {NOT_WRITTEN, false, "directory"}, false, true, -1, -1, false, true},
        {"download", "window closed mid-download", GOOD_LIST, GOOD_LOOKUP,
         [](Exchange& x, const Release& r) {
             if (x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(r.bytes.size()) + "\r\n\r\n"))
                 for (size_t at = 0; at < r.bytes.size() && x.Send(r.bytes.substr(at, 10000)); at += 10000)
                     x.Stall(50ms);
         },
         {"-", false, "none"}, false, true, -1, -1, true},
        {"completion", "size matches, bad signature", GOOD_LIST,
         Lookup([&](const Release& r) { return LookupAnswer(r.url, otherSignature); }), GOOD_DOWNLOAD,
         {UNVERIFIED, false, "none"}},
        {"completion", "size matches, good signature", GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, STARTED},
    };

    std::ostringstream table;
    bool allAsExpected = true;
    for (const FaultRow& row : rows) {
        TempDir temp;
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = RunRow(row, release, temp);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        const bool asExpected = outcome == row.expected;
        allAsExpected = allAsExpected && asExpected;
        table << (asExpected ? "  ok   " : "  FAIL ") << std::left << std::setw(14) << row.area << std::setw(38)
              << row.fault << Describe(outcome) << " (" << took.count() << " s)";
        if (!asExpected)
            table << "\n" << std::string(59, ' ') << "expected: " << Describe(row.expected);
        table << "\n";
        EXPECT_TRUE(asExpected) << row.area << ": " << row.fault;
    }
    // CTest shows this only when the test fails.
    std::cout << "\n" << table.str() << (allAsExpected ? "" : "\nrows marked FAIL differ from what they expect\n");
}

// What a download server saw and sent, across the attempts of one run.
struct Served
{
    std::mutex mutex;
    std::vector<std::string> requests; // each download request's Range and If-Range, "-" for none
    size_t bodyBytes = 0;
    std::chrono::steady_clock::time_point lastEnded;

    size_t Requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
};

std::string HeaderOf(const std::string& head, const std::string& name)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string wanted = "\r\n" + name + ":";
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find(wanted);
    if (at == std::string::npos)
        return "";
    const size_t start = head.find_first_not_of(' ', at + wanted.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

// One attempt's answer, given the bytes the client asked to start from.
struct Reply
{
    int status = 0;          // 0: close without answering; 200 or 206 with the bytes below
    size_t from = 0, to = 0; // the part of the installer sent
    std::string headers;     // more header lines, each ending in \r\n
    std::string contentRange = "@AUTO@";
    bool silentAfter = false; // then wait for the client to give up
    std::string raw;          // sent instead, when not empty
};
using Script = std::function<Reply(size_t attempt, size_t asked, size_t size)>;

Stage Scripted(std::shared_ptr<Served> served, Script script)
{
    return [=](Exchange& x, const Release& r) {
        const std::string range = HeaderOf(x.Head(), "Range");
        const std::string ifRange = HeaderOf(x.Head(), "If-Range");
        size_t asked = 0;
        if (range.rfind("bytes=", 0) == 0)
            asked = std::stoul(range.substr(6));
        size_t attempt;
        {
            std::lock_guard<std::mutex> lock(served->mutex);
            attempt = served->requests.size();
            served->requests.push_back(range.empty() ? "-" : range + (ifRange.empty() ? "" : " " + ifRange));
        }
        const size_t N = r.bytes.size();
        const Reply reply = script(attempt, asked, N);
        std::string answer = reply.raw;
        if (answer.empty() && reply.status != 0) {
            answer = "HTTP/1.0 " + std::to_string(reply.status) + " Status\r\n" + reply.headers;
            if (reply.status == 206)
                answer += "Content-Range: " +
                          (reply.contentRange == "@AUTO@" ? "bytes " + std::to_string(reply.from) + "-" +
                                                                std::to_string(N - 1) + "/" + std::to_string(N)
                                                          : reply.contentRange) +
                          "\r\nContent-Length: " + std::to_string(N - reply.from) + "\r\n\r\n";
            else
                answer += "Content-Length: " + std::to_string(N) + "\r\n\r\n";
        }
        const size_t body = reply.raw.empty() && reply.status != 0 ? reply.to - reply.from : 0;
        if (x.Send(answer + r.bytes.substr(reply.from, body)) && reply.silentAfter)
            x.WaitForClientClose(20s);
        std::lock_guard<std::mutex> lock(served->mutex);
        served->bodyBytes += body;
        served->lastEnded = std::chrono::steady_clock::now();
    };
}

// The rest of the file from where the client asked, as a server that honours Range.
Reply Rest(size_t asked, size_t size, size_t to = std::string::npos, std::string headers = "")
{
    Reply reply;
    reply.status = asked ? 206 : 200;
    reply.from = asked;
    reply.to = std::min(to, size);
    reply.headers = std::move(headers);
    return reply;
}

struct ResumeRow
{
    const char* fault;
    Script script;
    Outcome expected;
    std::vector<std::string> requests; // "@K@" stands for K per cent of the size, as the client counted it
    size_t maxBodyBytes = 0;           // 0: not checked
    bool closeDuringLastWait = false;  // close the window after the last request
};

TEST_F(FaultMatrix, ABrokenDownloadGoesOnWhereItBroke)
{
    TempDir files;
    Release release;
    // Large enough for a cut at 40 % to be progress (1 MiB).
    release.bytes = TestInstallerScript() + "exit 0\n";
    for (size_t i = 0; release.bytes.size() < 5000000; ++i)
        release.bytes += static_cast<char>('A' + (i * 7 + i / 4096) % 26);
    WriteFile(files / "ReruruvDriver.exe", release.bytes);
    release.signature = SignWithTestKey(files / "ReruruvDriver.exe");
    release.url = UpdateServerUrl("/files/ReruruvDriver.exe");
    const size_t N = release.bytes.size();
    auto at = [N](int percent) { return N * percent / 100; };
    const std::string ETAG = "ETag: \"v1\"\r\n";
    const std::string MODIFIED = "Last-Modified: Sat, 19 Dec 2026 10:00:00 GMT\r\n";
    const Outcome STARTED{"-", true, Bytes(N)};
    const Reply CLOSE;
    std::vector<std::string> stepsOf300k = {"-"};
    for (size_t from = 300000; from < N; from += 300000)
        stepsOf300k.push_back("bytes=" + std::to_string(from) + "-");
    auto cutAt = [&](std::vector<int> cuts, std::string headers = "") {
        return [=](size_t attempt, size_t asked, size_t size) {
            return Rest(asked, size, attempt < cuts.size() ? at(cuts[attempt]) : size, headers);
        };
    };

    const ResumeRow rows[] = {
        {"cut once at 40 %", cutAt({40}, ETAG), STARTED, {"-", "bytes=@40@- \"v1\""}, N + (1 << 20)},
        {"cut three times", cutAt({20, 45, 70}, MODIFIED), STARTED,
         {"-", "bytes=@20@- Sat, 19 Dec 2026 10:00:00 GMT", "bytes=@45@- Sat, 19 Dec 2026 10:00:00 GMT",
          "bytes=@70@- Sat, 19 Dec 2026 10:00:00 GMT"}},
        {"Range ignored: 200 again", [&](size_t attempt, size_t, size_t size) { return Rest(0, size, attempt ? size : at(40)); },
         STARTED, {"-", "bytes=@40@-"}},
        {"206 from another start, then right",
         [&](size_t attempt, size_t asked, size_t size) {
             Reply reply = Rest(asked, size, attempt ? size : at(40));
             if (attempt == 1) { // the whole file as if it were the rest
                 reply.from = 0;
                 reply.contentRange = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
                 reply.raw = "HTTP/1.0 206 Partial Content\r\nContent-Range: " + reply.contentRange +
                             "\r\nContent-Length: " + std::to_string(size - asked) + "\r\n\r\n" +
                             release.bytes.substr(0, size - asked);
             }
             return reply;
         },
         STARTED, {"-", "bytes=@40@-", "bytes=@40@-"}},
        {"206 of another size", [&](size_t attempt, size_t asked, size_t size) {
             Reply reply = Rest(asked, size, attempt ? size : at(40));
             reply.contentRange = "bytes " + std::to_string(asked) + "-" + std::to_string(size) + "/" +
                                  std::to_string(size + 1);
             return reply;
         },
         {UNVERIFIED, false, "none"}, {"-", "bytes=@40@-"}},
        {"503, then the rest",
         [&](size_t attempt, size_t asked, size_t size) {
             Reply reply = Rest(asked, size, attempt ? size : at(40));
             if (attempt == 1)
                 reply.raw = HttpAnswer(503, "busy");
             return reply;
         },
         STARTED, {"-", "bytes=@40@-", "bytes=@40@-"}},
        {"404 on the resumed request",
         [&](size_t attempt, size_t asked, size_t size) {
             Reply reply = Rest(asked, size, attempt ? size : at(40));
             if (attempt == 1)
                 reply.raw = HttpAnswer(404, "gone");
             return reply;
         },
         {INCOMPLETE, false, "none"}, {"-", "bytes=@40@-"}},
        {"silent mid-body (time-out), then the rest",
         [&](size_t attempt, size_t asked, size_t size) {
             Reply reply = Rest(asked, size, attempt ? size : at(40));
             reply.silentAfter = attempt == 0;
             return reply;
         },
         STARTED, {"-", "bytes=@40@-"}},
        // The budget is 15 s from the first megabyte: attempts at 0, 1, 2, 4
        // and 8 s, and the last at 15 s, where the budget ends.
        {"Range ignored, every answer cut at 40 %",
         [&](size_t, size_t, size_t size) { return Rest(0, size, at(40)); }, {INCOMPLETE, false, "none"},
         {"-", "bytes=@40@-", "bytes=@40@-", "bytes=@40@-", "bytes=@40@-", "bytes=@40@-"}},
        // From the start: at 0, 1, 3 and 7 s, and at 15 s.
        {"every attempt closed at once", [&](size_t, size_t, size_t) { return CLOSE; }, {DOWNLOAD_FAILED, false, "none"},
         {"-", "-", "-", "-", "-"}},
        {"window closed during a wait", [&](size_t attempt, size_t asked, size_t size) {
             return attempt ? CLOSE : Rest(asked, size, at(10));
         },
         {"-", false, "none"}, {"-", "bytes=@10@-", "bytes=@10@-", "bytes=@10@-", "bytes=@10@-"}, 0, true},
        // Slow but steady: every megabyte is progress, however many
        // connections it took.
        {"Range honoured, each connection 300 KB further",
         [&](size_t, size_t asked, size_t size) { return Rest(asked, size, asked + 300000); }, STARTED,
         stepsOf300k},
    };

    std::ostringstream table;
    bool allAsExpected = true;
    for (const ResumeRow& row : rows) {
        TempDir temp;
        auto served = std::make_shared<Served>();
        FaultRow fault{"download", row.fault, GOOD_LIST, GOOD_LOOKUP, Scripted(served, row.script), row.expected};
        std::chrono::steady_clock::time_point closedAt{};
        // A second into the 7 s wait before the last attempt (cut to the
        // budget's end), so a wait that ignores the window shows.
        const size_t closeAfter = row.requests.size();
        std::function<bool()> closeWhen;
        if (row.closeDuringLastWait)
            closeWhen = [&] {
                std::lock_guard<std::mutex> lock(served->mutex);
                return served->requests.size() == closeAfter &&
                       std::chrono::steady_clock::now() - served->lastEnded > 1s;
            };
        const auto started = std::chrono::steady_clock::now();
        Outcome outcome = RunRow(fault, release, temp, closeWhen, row.closeDuringLastWait ? &closedAt : nullptr);
        const auto ended = std::chrono::steady_clock::now();
        std::string requests, expectedRequests;
        for (const std::string& r : served->requests)
            requests += (requests.empty() ? "" : ", ") + r;
        for (std::string r : row.requests) {
            for (int percent : {10, 20, 40, 45, 70}) {
                const std::string mark = "@" + std::to_string(percent) + "@";
                if (r.find(mark) != std::string::npos)
                    r.replace(r.find(mark), mark.size(), std::to_string(at(percent)));
            }
            expectedRequests += (expectedRequests.empty() ? "" : ", ") + r;
        }
        if (requests != expectedRequests)
            outcome.box += " [requests " + requests + "]";
        if (row.maxBodyBytes && served->bodyBytes > row.maxBodyBytes)
            outcome.box += " [" + Bytes(served->bodyBytes) + " sent]";
        // Far below the 8 s that the wait would have taken.
        if (row.closeDuringLastWait && closedAt != std::chrono::steady_clock::time_point{} && ended - closedAt > 3s)
            outcome.box += " [gone " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closedAt).count()) +
                           " ms after the close]";
        const bool asExpected = outcome == row.expected;
        allAsExpected = allAsExpected && asExpected;
        table << (asExpected ? "  ok   " : "  FAIL ") << std::left << std::setw(44) << row.fault << Describe(outcome)
              << " (" << std::chrono::duration_cast<std::chrono::seconds>(ended - started).count() << " s)";
        if (!asExpected)
            table << "\n" << std::string(51, ' ') << "expected: " << Describe(row.expected)
                  << "\n" << std::string(51, ' ') << "requests: " << expectedRequests;
        table << "\n";
        EXPECT_TRUE(asExpected) << row.fault;
    }
    std::cout << "\n" << table.str() << (allAsExpected ? "" : "\nrows marked FAIL differ from what they expect\n");
}

// Whether a file of one name is created in a directory while this watches:
// a file written and removed at once is seen too.
class CreationWatch
{
public:
    CreationWatch(const std::string& directory, std::string name)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(std::move(name))
    {
        m_watching = m_fd >= 0 && inotify_add_watch(m_fd, directory.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    }
    ~CreationWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    bool Watching() const { return m_watching; }
    bool Created()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    m_created = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_created;
    }

private:
    int m_fd;
    std::string m_name;
    bool m_watching = false;
    bool m_created = false;
};

// A network that wants a sign-in first answers with its page wherever the
// program asks: one box names it, nothing is asked again and nothing of the
// page is written.
TEST_F(FaultMatrix, ASignInPageIsNamedOnceWhereverItComes)
{
    TempDir files;
    Release release;
    // Where a first answer breaks off below, the installer holds a page of
    // its own, as installers with a licence or a help page do.
    release.bytes = TestInstallerScript() + "exit 0\n";
    release.bytes += std::string(PARTIAL - release.bytes.size(), 'R') + "<html><body>Licence</body></html>";
    release.bytes += std::string(1200000 - release.bytes.size(), 'R');
    WriteFile(files / "ReruruvDriver.exe", release.bytes);
    release.signature = SignWithTestKey(files / "ReruruvDriver.exe");
    release.url = UpdateServerUrl("/files/ReruruvDriver.exe");
    const size_t N = release.bytes.size();
    const std::string FIRST_PART = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(N) + "\r\n\r\n" +
                                   release.bytes.substr(0, PARTIAL);

    // Served as text/html, with no length: read to the close, it would be written.
    const Stage LOGIN_PAGE = Raw("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                 "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Guest Wi-Fi</title></head>\n"
                                 "<body><form method=\"post\" action=\"/login\"><input name=\"room\">"
                                 "<button>Sign in</button></form></body></html>\n");
    // No type: only the body tells.
    const std::string moved = "<HTML><HEAD><TITLE>302 Found</TITLE></HEAD><BODY>The document has moved "
                              "<A HREF=\"http://login.guest-wifi.example/?continue=%2F\">here</A>.</BODY></HTML>\n";
    const Stage REDIRECT_TO_LOGIN =
        Raw("HTTP/1.0 302 Found\r\nLocation: http://login.guest-wifi.example/?continue=%2F\r\nContent-Length: " +
            std::to_string(moved.size()) + "\r\n\r\n" + moved);
    // The network's session ends during the download: the request for the
    // rest gets the page.
    const Stage PAGE_FOR_THE_REST = [&](Exchange& x, const Release& r) {
        if (HeaderOf(x.Head(), "Range").empty())
            x.Send(FIRST_PART);
        else
            LOGIN_PAGE(x, r);
    };
    // The rest itself (206), which opens like a page.
    const Stage THE_REST = [&](Exchange& x, const Release& r) {
        if (HeaderOf(x.Head(), "Range").empty())
            x.Send(FIRST_PART);
        else
            x.Send("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(PARTIAL) + "-" +
                   std::to_string(N - 1) + "/" + std::to_string(N) + "\r\nContent-Length: " +
                   std::to_string(N - PARTIAL) + "\r\n\r\n" + r.bytes.substr(PARTIAL));
    };

    // The standard way of a portal: 511 with its login page.
    const Stage LOGIN_511 = Raw("HTTP/1.0 511 Network Authentication Required\r\nContent-Type: text/html\r\n\r\n"
                                "<html><head><title>Guest Wi-Fi</title></head><body>Sign in</body></html>\n");
    const Stage PLAIN_511 = Answer(511, "Sign in at http://login.guest-wifi.example/ first.");
    // What a script behind a stock web server sends: the right bodies,
    // labelled text/html.
    const auto labelledHtml = [](std::function<std::string(const Release&)> body) -> Stage {
        return [body](Exchange& x, const Release& r) {
            const std::string bytes = body(r);
            x.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
                   std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
        };
    };
    const Stage HTML_LIST = labelledHtml([](const Release&) { return std::string(RERURUV_ID); });
    const Stage HTML_LOOKUP = labelledHtml([](const Release& r) { return LookupAnswer(r.url, r.signature); });
    const Stage HTML_DOWNLOAD = labelledHtml([](const Release& r) { return r.bytes; });

    const Outcome SIGN_IN{BoxText(msg::WARNING, msg::SIGN_IN_FIRST), false, "none"};
    struct PortalRow
    {
        std::string fault;
        Stage list, lookup, download;
        Outcome expected;
        size_t requests;      // at the server, all told
        bool installerFile;   // whether online.exe was created at any time
    };
    std::vector<PortalRow> rows;
    for (const auto& [name, page] : {std::make_pair("login page (200, text/html)", LOGIN_PAGE),
                                     std::make_pair("302 to another host, the page as body", REDIRECT_TO_LOGIN),
                                     std::make_pair("511 with its login page", LOGIN_511)}) {
        rows.push_back({std::string("every URL: ") + name, page, page, page, SIGN_IN, 1, false});
        rows.push_back({std::string("the lookup only: ") + name, GOOD_LIST, page, GOOD_DOWNLOAD, SIGN_IN, 2, false});
        rows.push_back({std::string("the installer only: ") + name, GOOD_LIST, GOOD_LOOKUP, page, SIGN_IN, 3, false});
    }
    rows.push_back({"the installer only: 511, a plain text", GOOD_LIST, GOOD_LOOKUP, PLAIN_511, SIGN_IN, 3, false});
    rows.push_back({"the installer's rest after " + Bytes(PARTIAL), GOOD_LIST, GOOD_LOOKUP, PAGE_FOR_THE_REST, SIGN_IN,
                    4, true});
    rows.push_back({"none: every answer labelled text/html", HTML_LIST, HTML_LOOKUP, HTML_DOWNLOAD,
                    {"-", true, Bytes(N)}, 3, true});
    rows.push_back({"none: the rest (206) opens like a page", GOOD_LIST, GOOD_LOOKUP, THE_REST, {"-", true, Bytes(N)},
                    4, true});
    // That the watch sees a file the program writes.
    rows.push_back({"none: the installer is written and started", GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD,
                    {"-", true, Bytes(N)}, 3, true});

    std::ostringstream table;
    bool allAsExpected = true;
    for (const PortalRow& row : rows) {
        TempDir temp;
        // Made on the server's thread, which RunRow joins.
        std::unique_ptr<CreationWatch> watch;
        std::string directory;
        size_t requests = 0;
        auto counted = [&](const Stage& stage) {
            return [&, stage](Exchange& x, const Release& r) {
                // The run's own directory is there before the first request.
                if (!watch) {
                    const std::string path = InstallerPathUnder(temp.Path());
                    directory = path.substr(0, path.rfind('/'));
                    watch = std::make_unique<CreationWatch>(directory, path.substr(path.rfind('/') + 1));
                }
                ++requests;
                stage(x, r);
            };
        };
        FaultRow fault{"sign-in page", row.fault.c_str(), counted(row.list), counted(row.lookup),
                       counted(row.download), row.expected};
        // Were the page taken for a list without the device, the prompt
        // would come back after every OK: the third one ends the run.
        fault.cancelAtPrompt = 2;
        Outcome outcome = RunRow(fault, release, temp);
        ASSERT_TRUE(watch && watch->Watching()) << row.fault << ": no watch on the run's directory " << directory;
        if (requests != row.requests)
            outcome.box += " [" + std::to_string(requests) + " requests]";
        if (watch->Created() != row.installerFile)
            outcome.box += row.installerFile ? " [no installer file seen]" : " [an installer file was written]";
        const bool asExpected = outcome == row.expected;
        allAsExpected = allAsExpected && asExpected;
        table << (asExpected ? "  ok   " : "  FAIL ") << std::left << std::setw(64) << row.fault << Describe(outcome);
        if (!asExpected)
            table << "\n" << std::string(71, ' ') << "expected: " << Describe(row.expected) << ", "
                  << row.requests << " requests";
        table << "\n";
        EXPECT_TRUE(asExpected) << row.fault;
    }
    std::cout << "\n" << table.str() << (allAsExpected ? "" : "\nrows marked FAIL differ from what they expect\n");
}

} // namespace
