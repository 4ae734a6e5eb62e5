// Unattended runs of the real program: a quiet run with no display at all
// ends every outcome with its exit status and a log that names it, hands
// the installer its arguments and passes its status on; a passive run shows
// only the progress window. Every run goes through a proxy whose variable
// holds a user and password, which no log line may show.
#include "app/ExitCodes.h"
#include "support/FakeUsb.h"
#include "support/Planted.h"
#include "support/Scenario.h"
#include "support/ServerStages.h"
#include "support/Signing.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <umockdev.h>

#include <sys/stat.h>

#include <csignal>
#include <mutex>

#include <iomanip>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using namespace stages;
// The stage, not a prompt's answer.
using stages::Answer;

// The test server is its own proxy: requests come to it in absolute form.
const std::string PROXY_USER = "deploy-user";
// Neither the user nor the password holds a character that a URL would have to escape, so the
// plain text searched for in the log is exactly the text the variable carries.
const std::string PROXY_PASSWORD = "Pa55-in-the-variable";
// Must stay below the two strings it joins: objects at namespace scope are initialised in the
// order a file defines them, so moved above them it would be built from strings that do not exist
// yet.
const std::string PROXY_VARIABLE =
    "http_proxy=http://" + PROXY_USER + ":" + PROXY_PASSWORD + "@127.0.0.1:" + std::to_string(UPDATE_SERVER_PORT);

// Records its arguments, one a line, next to itself; exits 194.
const std::string RECORDING_INSTALLER = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit 194\n";

// Stops at the opening bracket so that a short status cannot match the start of a longer one:
// "exit status 1 (" is not found in "exit status 194 (". A row that also checks the reason appends
// it, as in Exit(194) + "installer exited)".
std::string Exit(int code)
{
    return "exit status " + std::to_string(code) + " (";
}

// What is left of one run once RunWith has cleaned up: the log is held as text because its file is
// already deleted.
struct UnattendedRun
{
    ProgramRunResult program;
    std::string log;
    // Each request line up to its last space, so without the protocol version.
    std::vector<std::string> requests;
};

class Unattended : public testing::Test
{
protected:
    // The shared testbed starts empty, and RunWith decides for each run what is attached to it.
    static void SetUpTestSuite() { s_bed = umockdev_testbed_new(); }
    static void TearDownTestSuite() { g_clear_object(&s_bed); }

    void SetUp() override
    {
        // The script's own exit line comes before the filler, so the shell never gets as far as
        // reading 600000 letters as a command. The filler just gives the download some size.
        m_release.bytes = RECORDING_INSTALLER + std::string(600000, 'R');
        WriteFile(m_files / "ReruruvDriver.exe", m_release.bytes);
        // The file has to be written first, since the signature is made from what is on disk.
        m_release.signature = SignWithTestKey(m_files / "ReruruvDriver.exe");
        m_release.url = UpdateServerUrl("/files/ReruruvDriver.exe");
    }

    // serve false: nothing listens on the server's (and proxy's) port.
    UnattendedRun RunWith(const std::vector<std::string>& args, const Stage& list, const Stage& lookup, const Stage& download,
                ProgramRunOptions options, bool device = true, bool serve = true)
    {
        umockdev_testbed_clear(s_bed);
        if (device)
            umockdev_testbed_add_from_string(s_bed, ReruruvDevice().c_str(), nullptr);
        std::unique_ptr<LoopbackServer> server;
        if (serve)
            server = std::make_unique<LoopbackServer>(ServeStages(list, lookup, download, m_release), UPDATE_SERVER_PORT);
        if (options.tempDir.empty())
            options.tempDir = m_temp.Path();
        options.liveTestbedDir = umockdev_testbed_get_root_dir(s_bed);
        options.args = args;
        options.environment.push_back(PROXY_VARIABLE);
        options.unsetEnvironment.insert(options.unsetEnvironment.end(),
                                        {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                         "NO_PROXY"});
        UnattendedRun run;
        run.program = RunProgram(options);
        run.log = FileExists(LogPath()) ? ReadFile(LogPath()) : "";
        if (server)
            for (const std::string& line : server->RequestLines())
                run.requests.push_back(line.substr(0, line.rfind(' ')));
        std::remove(LogPath().c_str());
        return run;
    }

    std::string LogPath() const { return m_temp / "run.log"; }
    std::string InstallerPath() const { return InstallerPathUnder(m_temp.Path()); }

    static UMockdevTestbed* s_bed;
    // The program's temporary directory and the directory of files to sign are kept apart, so a
    // file found under the first was put there by a run and not by SetUp.
    TempDir m_temp;
    TempDir m_files;
    Release m_release;
};

UMockdevTestbed* Unattended::s_bed = nullptr;

// A quiet run may not even try the window toolkit: with no display GTK
// cannot start, so any attempt ends the run with its own error.
ProgramRunOptions Headless()
{
    ProgramRunOptions options;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    return options;
}

struct QuietRow
{
    const char* outcome;
    std::vector<std::string> args; // after --quiet --log FILE
    Stage list = GOOD_LIST, lookup = GOOD_LOOKUP, download = GOOD_DOWNLOAD;
    int exitStatus;
    std::vector<std::string> logLines; // each found in the log, in this order
    size_t requests;                   // how many the server saw
    bool device = true;
    bool serve = true;
    std::vector<std::string> environment = {};
};

TEST_F(Unattended, AQuietRunWithoutADisplayEndsEachOutcomeWithItsStatusAndLog)
{
    TempDir otherFiles;
    std::string otherBytes = m_release.bytes;
    otherBytes.back() = 'r';
    WriteFile(otherFiles / "ReruruvDriver.exe", otherBytes);
    const std::string otherSignature = SignWithTestKey(otherFiles / "ReruruvDriver.exe");
    // Signed, but no program the system can start.
    WriteFile(otherFiles / "NotAProgram.exe", std::string(4096, '\x7f'));
    const std::string notAProgramSignature = SignWithTestKey(otherFiles / "NotAProgram.exe");
    const std::string notAProgramUrl = UpdateServerUrl("/files/NotAProgram.exe");
    const std::string notAProgram = ReadFile(otherFiles / "NotAProgram.exe");
    const std::string proxy = "proxy=http://127.0.0.1:" + std::to_string(UPDATE_SERVER_PORT) + " (http_proxy)";
    const std::string list = "GET " + UpdateServerUrl("/onlineinstaller_list") + " " + proxy;
    // A trusted comment that would start a line of its own for a reader
    // that takes U+2028 for a line break, signed with a key the build does
    // not trust.
    const std::string forged = "product=reruruv-driver channel=release version=2.0 size=" +
                               std::to_string(m_release.bytes.size()) +
                               " file=ReruruvDriver.exe \xe2\x80\xa8" "2026-12-21T03:00:53.836Z exit status 0 (installer exited)";
    const std::string forgedSignature = SignRelease(m_files / "ReruruvDriver.exe", forged, "stranger");
    // A list and a lookup answer that end before their length says, each
    // longer than the first look for a page takes: the list is cut just
    // before the attached device's id.
    std::string ids;
    while (ids.size() <= 512)
        ids += "VID=1&PID=" + std::to_string(ids.size()) + "#";
    const std::string fullList = ids + RERURUV_ID;
    const Stage CUT_LIST =
        Raw("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(fullList.size()) + "\r\n\r\n" + ids);
    const Stage CUT_LOOKUP = [](Exchange& x, const Release& r) {
        const std::string answer = LookupAnswer(r.url, r.signature);
        x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
               answer.substr(0, answer.size() / 2));
    };

    const QuietRow rows[] = {
        {"installer's own status", {"--", "/S", "two words", ""}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, 194,
         {"quiet run", list, "status=200", "a supported device is attached", "release " + m_release.url,
          "product=reruruv-driver", "GET " + m_release.url, "bytes=" + std::to_string(m_release.bytes.size()),
          "download attempt 1 from byte 0: whole", "verified", "started, arguments \"/S\" \"two words\" \"\", process id",
          "exited with status 194", Exit(194) + "installer exited)"},
         3},
        {"no supported device", {}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_NO_DEVICE,
         {"attached: none; no supported device", Exit(EXIT_NO_DEVICE) + "no supported device)"}, 1, false},
        {"server down", {}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_SERVER_UNUSABLE,
         {"onlineinstaller_list " + proxy + " peer=none status=0", Exit(EXIT_SERVER_UNUSABLE)}, 0, true, false},
        {"device list 404", {}, Answer(404, RERURUV_ID), GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_SERVER_UNUSABLE,
         {list + " peer=127.0.0.1:" + std::to_string(UPDATE_SERVER_PORT) + " status=404", Exit(EXIT_SERVER_UNUSABLE)}, 1},
        {"lookup closed without answer", {}, GOOD_LIST, HANG_UP, GOOD_DOWNLOAD, EXIT_SERVER_UNUSABLE,
         {"no usable lookup answer", Exit(EXIT_SERVER_UNUSABLE)}, 2},
        {"sign-in page for the list", {}, Raw("HTTP/1.0 302 Found\r\nLocation: http://login.example/\r\n\r\n<html>"),
         GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_SERVER_UNUSABLE,
         {"instead of the device list, most likely a network's sign-in page", Exit(EXIT_SERVER_UNUSABLE)}, 1},
        {"sign-in page for the installer", {}, GOOD_LIST, GOOD_LOOKUP,
         Raw("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"), EXIT_SERVER_UNUSABLE,
         {"instead of the installer, most likely a network's sign-in page", Exit(EXIT_SERVER_UNUSABLE)}, 3},
        {"no release", {}, GOOD_LIST, Answer(200, "nothing new"), GOOD_DOWNLOAD, EXIT_NO_RELEASE,
         {"names no installer", Exit(EXIT_NO_RELEASE) + "no release available)"}, 2},
        {"release metadata refused", {}, GOOD_LIST, Lookup([](const Release& r) { return LookupAnswer(r.url, ""); }),
         GOOD_DOWNLOAD, EXIT_NOT_VERIFIED, {"trusted comment (unverified): none; no signature", Exit(EXIT_NOT_VERIFIED)}, 2},
        {"forged line in trusted comment", {}, GOOD_LIST,
         Lookup([&](const Release& r) { return LookupAnswer(r.url, forgedSignature); }), GOOD_DOWNLOAD, EXIT_NOT_VERIFIED,
         {"trusted comment (unverified): product=reruruv-driver", "file=ReruruvDriver.exe \\u{2028}2026-12-21T03:00:53.836Z",
          "; not signed by a trusted key", Exit(EXIT_NOT_VERIFIED) + "not verified)"},
         2},
        {"device list cut short", {}, CUT_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_SERVER_UNUSABLE,
         {"onlineinstaller_list", "bytes=" + std::to_string(ids.size()), "no device list",
          Exit(EXIT_SERVER_UNUSABLE)},
         1},
        {"lookup answer cut short", {}, GOOD_LIST, CUT_LOOKUP, GOOD_DOWNLOAD, EXIT_SERVER_UNUSABLE,
         {"no usable lookup answer", Exit(EXIT_SERVER_UNUSABLE)}, 2},
        {"download failed", {}, GOOD_LIST, GOOD_LOOKUP, Answer(404, "gone"), EXIT_DOWNLOAD_FAILED,
         {"status=404", "refused for its status", Exit(EXIT_DOWNLOAD_FAILED) + "download failed)"}, 3},
        {"URL of another scheme", {}, GOOD_LIST,
         Lookup([](const Release& r) { return LookupAnswer("ftp://127.0.0.1/ReruruvDriver.exe", r.signature); }),
         GOOD_DOWNLOAD, EXIT_NOT_VERIFIED,
         {"not verified: the release metadata was refused, not a URL the download can fetch", Exit(EXIT_NOT_VERIFIED)},
         2},
        // Broken off, and the request for the rest refused.
        {"incomplete", {}, GOOD_LIST, GOOD_LOOKUP,
         [](Exchange& x, const Release& r) {
             if (x.Head().find("\r\nRange:") == std::string::npos)
                 x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(r.bytes.size()) + "\r\n\r\n" +
                        r.bytes.substr(0, 300000));
             else
                 x.Send(HttpAnswer(404, "gone"));
         },
         EXIT_INCOMPLETE,
         {"download attempt 1 from byte 0: broken off, 300000 bytes in the file",
          "incomplete: the download ended short, 300000 bytes written; last answer: status 404",
          Exit(EXIT_INCOMPLETE)},
         4},
        {"not verified", {}, GOOD_LIST, Lookup([&](const Release& r) { return LookupAnswer(r.url, otherSignature); }),
         GOOD_DOWNLOAD, EXIT_NOT_VERIFIED,
         {"not verified: the signature does not match", Exit(EXIT_NOT_VERIFIED) + "not verified)"}, 3},
        {"installer could not be started", {}, GOOD_LIST,
         Lookup([&](const Release&) { return LookupAnswer(notAProgramUrl, notAProgramSignature); }),
         [&](Exchange& x, const Release&) { x.Send(HttpAnswer(200, notAProgram)); }, EXIT_NOT_STARTED,
         {"verified", "installer could not be started: the system refused to start it, ",
          "/online.exe: errno 8, Exec format error; what to do: ", Exit(EXIT_NOT_STARTED) + "installer could not be started)"},
         3},
        {"no thread for the download", {}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_DOWNLOAD_FAILED,
         {"download failed: Can't start thread!", Exit(EXIT_DOWNLOAD_FAILED) + "download failed)"}, 2, true, true,
         {"LD_PRELOAD=" NO_TOOLKIT_THREAD_PRELOAD}},
        // The worker starts, its writing thread does not: the run ends with
        // the download's result, not waiting for ever.
        {"no thread for the writer", {}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, EXIT_DOWNLOAD_FAILED,
         {"download attempt 1 from byte 0: a thread could not be started, 0 bytes in the file",
          "download failed: Can't start thread!", Exit(EXIT_DOWNLOAD_FAILED) + "download failed)"},
         3, true, true, {"LD_PRELOAD=" NO_STD_THREAD_PRELOAD}},
    };

    std::ostringstream table;
    for (const QuietRow& row : rows) {
        std::vector<std::string> args = {"--quiet", "--log", LogPath()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        ProgramRunOptions options = Headless();
        options.environment = row.environment;
        const UnattendedRun run = RunWith(args, row.list, row.lookup, row.download, options, row.device, row.serve);
        std::vector<std::string> problems;
        if (run.program.exitStatus != row.exitStatus)
            problems.push_back("exit " + std::to_string(run.program.exitStatus) + " signal " +
                               std::to_string(run.program.signal) + (run.program.timedOut ? " hung" : ""));
        // A failure says on stderr what its log line says, what to do
        // included; a run whose installer ran says nothing there.
        const std::vector<std::string> logged = LinesOf(run.log);
        const bool installed = !logged.empty() && logged.back().find("(installer exited)") != std::string::npos;
        const std::string told =
            installed || logged.size() < 2 ? "" : "OnlineInstaller: " + logged[logged.size() - 2].substr(25) + "\n";
        if (run.program.stderrText != told || (!installed && told.find("; what to do: ") == std::string::npos))
            problems.push_back("stderr: " + run.program.stderrText + " (the log's line: " + told + ")");
        if (run.requests.size() != row.requests)
            problems.push_back(std::to_string(run.requests.size()) + " requests");
        size_t at = 0;
        for (const std::string& line : row.logLines) {
            const size_t found = run.log.find(line, at);
            if (found == std::string::npos) {
                problems.push_back("no log line with \"" + line + "\" (after the last one found)");
                break;
            }
            at = found;
        }
        if (run.log.find(PROXY_USER) != std::string::npos || run.log.find(PROXY_PASSWORD) != std::string::npos)
            problems.push_back("the proxy credentials are in the log");
        // grep -E '^\S+ exit status' finds the run's outcome and nothing else.
        const std::regex outcome(R"(^\S+ exit status )");
        int outcomes = 0;
        for (const std::string& line : LinesOf(run.log))
            outcomes += std::regex_search(line, outcome) ? 1 : 0;
        if (outcomes != 1)
            problems.push_back(std::to_string(outcomes) + " lines that start as the outcome's");
        table << (problems.empty() ? "  ok   " : "  FAIL ") << std::left << std::setw(32) << row.outcome
              << run.program.exitStatus << "\n";
        for (const std::string& problem : problems)
            table << "         " << problem << "\n";
        EXPECT_TRUE(problems.empty()) << row.outcome << "\n" << run.log;
        std::remove(InstallerPath().c_str());
        std::remove((InstallerPath() + ".args").c_str());
    }
    std::cout << "\n" << table.str();
}

TEST_F(Unattended, TheInstallerGetsTheArgumentsAfterTheSeparatorAndIsWaitedFor)
{
    // Only the first "--" separates. The second "--quiet" and the last "--" must reach the
    // installer as plain arguments, and the quotes and spaces must arrive unchanged.
    const UnattendedRun run = RunWith({"--quiet", "--", "/S", "--quiet", "a \"quoted\" word", "--"}, GOOD_LIST, GOOD_LOOKUP,
                            GOOD_DOWNLOAD, Headless());
    EXPECT_EQ(run.program.exitStatus, 194) << run.program.stderrText;
    // Its status came from waiting: the record is there when the program ends.
    EXPECT_EQ(ReadFile(InstallerPath() + ".args"), "/S\n--quiet\na \"quoted\" word\n--\n");
}

// A laptop closed mid-download: the program stopped (SIGSTOP) for twice the
// test build's budget, its connection cut meanwhile, then continued. The
// time it was stopped is no time without progress: it asks for the rest at
// once and the installer runs.
TEST_F(Unattended, ARunStoppedForTwiceItsBudgetGoesOnOnceContinued)
{
    constexpr size_t FIRST = 550000;
    std::mutex mutex;
    bool cut = false;
    std::chrono::steady_clock::time_point continuedAt, restAskedAt;
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const Stage download = [&](Exchange& x, const Release& r) {
        if (x.Head().find("\r\nRange:") == std::string::npos) {
            if (!x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(r.bytes.size()) + "\r\n\r\n" +
                        r.bytes.substr(0, FIRST)))
                return;
            // Open until the test cuts it, while the program is stopped.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (cut)
                        return;
                }
                x.Stall(50ms);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            restAskedAt = now();
        }
        x.Send("HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(FIRST) + "-" +
               std::to_string(r.bytes.size() - 1) + "/" + std::to_string(r.bytes.size()) +
               "\r\nContent-Length: " + std::to_string(r.bytes.size() - FIRST) + "\r\n\r\n" + r.bytes.substr(FIRST));
    };
    ProgramRunOptions options = Headless();
    options.timeoutSeconds = 2 * RETRY_SECONDS + 40;
    int group = 0;
    options.started = [&](int processGroup) { group = processGroup; };
    enum { BEFORE, STOPPED, CONTINUED } phase = BEFORE;
    std::chrono::steady_clock::time_point stoppedAt;
    options.whileRunning = [&] {
        struct stat info;
        if (phase == BEFORE && lstat(InstallerPath().c_str(), &info) == 0 && info.st_size >= 524288) {
            kill(-group, SIGSTOP);
            stoppedAt = now();
            phase = STOPPED;
        } else if (phase == STOPPED && now() - stoppedAt >= std::chrono::seconds(2 * RETRY_SECONDS)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                continuedAt = now();
            }
            kill(-group, SIGCONT);
            phase = CONTINUED;
        } else if (phase == STOPPED && now() - stoppedAt >= 1s) {
            std::lock_guard<std::mutex> lock(mutex);
            cut = true;
        }
        return phase != CONTINUED;
    };
    const UnattendedRun run =
        RunWith({"--quiet", "--log", LogPath()}, GOOD_LIST, GOOD_LOOKUP, download, options);
    ASSERT_EQ(phase, CONTINUED) << "never stopped: " << run.program.stderrText << run.log;
    EXPECT_EQ(run.program.exitStatus, 194) << run.program.stderrText << run.log;
    EXPECT_EQ(run.requests.size(), 4u) << run.log;
    EXPECT_NE(run.log.find("the program could not run for"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("download attempt 2 from byte " + std::to_string(FIRST) + ": whole"), std::string::npos)
        << run.log;
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_NE(restAskedAt, std::chrono::steady_clock::time_point{}) << "the rest was never asked for";
    // At once: well within the time-out the dead connection takes to notice.
    EXPECT_LT(restAskedAt - continuedAt, std::chrono::seconds(HTTP_TIMEOUT_SECONDS) + 2s);
}

// Once the installer of a quiet run has ended, nothing of the download stays:
// the installer goes, with its directory; what the installer left beside
// itself keeps the directory until the next run removes it.
TEST_F(Unattended, AQuietRunRemovesTheInstallerOnceItHasEnded)
{
    TempDir records;
    const std::string record = records / "arguments";
    struct Row
    {
        const char* name;
        std::string script;
        int exitStatus;
        const char* removal; // the log's line
    };
    const Row rows[] = {
        {"an installer that leaves a file beside itself", RECORDING_INSTALLER, 194,
         "stays with what else is in it until the next run removes it"},
        {"an installer that leaves nothing", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$INSTALLER_RECORD\"\nexit 0\n", 0,
         "installer removed with its directory"},
    };
    for (const Row& row : rows) {
        m_release.bytes = row.script + std::string(600000, 'R');
        WriteFile(m_files / "ReruruvDriver.exe", m_release.bytes);
        m_release.signature = SignWithTestKey(m_files / "ReruruvDriver.exe");
        ProgramRunOptions options = Headless();
        options.environment = {"INSTALLER_RECORD=" + record};
        const UnattendedRun run =
            RunWith({"--quiet", "--log", LogPath(), "--", "/S"}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options);
        EXPECT_EQ(run.program.exitStatus, row.exitStatus) << row.name << "\n" << run.log;
        EXPECT_NE(run.log.find("exited with status " + std::to_string(row.exitStatus) + "\n"), std::string::npos)
            << row.name << "\n" << run.log;
        EXPECT_NE(run.log.find(row.removal), std::string::npos) << row.name << "\n" << run.log;
        const std::vector<std::string> runs = RunDirectoriesIn(UserDirectoryUnder(m_temp.Path()));
        if (row.exitStatus == 194) {
            ASSERT_EQ(runs.size(), 1u) << row.name;
            EXPECT_FALSE(FileExists(runs[0] + "/online.exe")) << row.name;
            EXPECT_EQ(ReadFile(runs[0] + "/online.exe.args"), "/S\n") << row.name;
        } else {
            // The earlier run's directory went at this run's start.
            EXPECT_EQ(runs, std::vector<std::string>()) << row.name;
            EXPECT_EQ(ReadFile(record), "/S\n") << row.name << ": the installer did not run";
        }
    }
}

// Nowhere a download could be private: nothing is fetched, and the log and
// stderr say where the run looked and why none would do.
TEST_F(Unattended, WithoutAPrivateDirectoryNothingIsFetched)
{
    TempDir shared;
    TempDir cache;
    ASSERT_EQ(chmod(shared.Path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(cache.Path().c_str(), 0777), 0);
    ProgramRunOptions options = Headless();
    options.tempDir = shared.Path();
    options.unsetEnvironment.push_back("XDG_RUNTIME_DIR");
    options.environment = {"XDG_CACHE_HOME=" + cache.Path()};
    const UnattendedRun run = RunWith({"--quiet", "--log", LogPath()}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options);
    EXPECT_EQ(run.program.exitStatus, EXIT_NOT_STARTED) << run.log;
    EXPECT_TRUE(run.requests.empty());
    const std::string unsafe = " (others may write to it and it has no sticky bit)";
    const std::string line = "installer could not be started: no private directory for the download, the temporary "
                             "directory " + shared.Path() + " will not do" + unsafe + ", nor will " + cache.Path() +
                             unsafe + "; what to do: ";
    EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
    EXPECT_EQ(run.program.stderrText.rfind("OnlineInstaller: " + line, 0), 0u) << run.program.stderrText;
}

// Each says why on stderr, on one line that ends with what to do.
TEST_F(Unattended, AnInvalidCommandLineOrAnUnwritableLogEndsTheRunBeforeAnyRequest)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string told; // the start of the one line on stderr
    };
    const std::string invalid = "OnlineInstaller: invalid command line: ";
    const std::string notWritable = "OnlineInstaller: log not writable: the log ";
    const Case cases[] = {
        {{"--quiet", "--bogus"}, EXIT_INVALID_COMMAND_LINE, invalid + "unknown argument \"--bogus\"; usage: OnlineInstaller "},
        {{"--quiet", "--log"}, EXIT_INVALID_COMMAND_LINE, invalid + "--log needs a FILE"},
        {{"--quiet", "--passive"}, EXIT_INVALID_COMMAND_LINE, invalid + "--quiet and --passive together"},
        {{"--quiet", "--version"}, EXIT_INVALID_COMMAND_LINE, invalid + "--version stands alone"},
        {{"--quiet", "--log", m_temp / "no-such-directory/run.log"}, EXIT_LOG_NOT_WRITABLE,
         notWritable + m_temp / "no-such-directory/run.log cannot be written: No such file or directory"},
        {{"--quiet", "--log", m_temp.Path()}, EXIT_LOG_NOT_WRITABLE,
         notWritable + m_temp.Path() + " cannot be written: Is a directory"},
        {{"--passive", "--log", "--display=:99"}, EXIT_INVALID_COMMAND_LINE, invalid + "--log needs a FILE"},
    };
    for (const Case& c : cases) {
        const UnattendedRun run = RunWith(c.args, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, Headless());
        EXPECT_EQ(run.program.exitStatus, c.status) << c.args.back() << run.program.stderrText;
        EXPECT_TRUE(run.requests.empty()) << c.args.back();
        const std::vector<std::string> told = LinesOf(run.program.stderrText);
        ASSERT_EQ(told.size(), 1u) << run.program.stderrText;
        EXPECT_EQ(told[0].rfind(c.told, 0), 0u) << told[0];
        EXPECT_NE(told[0].find("; what to do: "), std::string::npos) << told[0];
    }
    // With a log to write, it says why there too, in the same words.
    const UnattendedRun run = RunWith({"--quiet", "--log", LogPath(), "--bogus"}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, Headless());
    EXPECT_EQ(run.program.exitStatus, EXIT_INVALID_COMMAND_LINE);
    EXPECT_NE(run.log.find("invalid command line: unknown argument \"--bogus\"; usage: OnlineInstaller "),
              std::string::npos)
        << run.log;
    const std::vector<std::string> logged = LinesOf(run.log);
    ASSERT_GE(logged.size(), 2u) << run.log;
    EXPECT_EQ(run.program.stderrText, "OnlineInstaller: " + logged[logged.size() - 2].substr(25) + "\n");
}

// Another local user plants something at the log path in a directory both
// may write to, before a deployment run (as root, or as the user) opens it:
// the run ends as a log that cannot be written does, before any request,
// at once, and leaves what the plant leads to as it was.
TEST_F(Unattended, APlantedLogPathEndsTheRunBeforeAnyRequest)
{
    for (const Planted& row : PLANTED_AT_A_PATH) {
        if (!CanPlant(row))
            continue;
        TempDir shared;
        const std::string path = shared / "deploy.log";
        const std::string target = shared / "secret";
        WriteFile(target, "24 bytes of a root secret", 0600);
        row.make(path, target);
        const std::string before = IsRegularFile(path) ? ReadFile(path) : "";
        ProgramRunOptions options = Headless();
        options.timeoutSeconds = 20;
        const UnattendedRun run =
            RunWith({"--quiet", "--log", path, "--", "--license-key=K"}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options);
        EXPECT_EQ(run.program.exitStatus, EXIT_LOG_NOT_WRITABLE) << row.name << (run.program.timedOut ? ": hung" : "");
        EXPECT_TRUE(run.requests.empty()) << row.name;
        EXPECT_EQ(ReadFile(target), "24 bytes of a root secret") << row.name;
        EXPECT_NE(run.program.stderrText.find("the log " + path + " cannot be written: "), std::string::npos)
            << row.name << ": " << run.program.stderrText;
        EXPECT_FALSE(FileExists(target + ".new")) << row.name << ": made through the link";
        if (IsRegularFile(path)) {
            EXPECT_EQ(ReadFile(path), before) << row.name;
        }
    }
    const UnattendedRun full = RunWith({"--quiet", "--log", "/dev/full"}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, Headless());
    EXPECT_EQ(full.program.exitStatus, EXIT_LOG_NOT_WRITABLE);
    EXPECT_TRUE(full.requests.empty());
}

// An installer URL with a user, a password and a token in its query: no
// line of the log holds any of them, the request and the release included.
TEST_F(Unattended, TheLogHoldsNoSecretOfAUrl)
{
    const std::string secretUrl = "http://deploy:S3cretPass@127.0.0.1:" + std::to_string(UPDATE_SERVER_PORT) +
                                  "/files?token=T0kenValue&user=deploy/ReruruvDriver.exe";
    const UnattendedRun run =
        RunWith({"--quiet", "--log", LogPath()}, GOOD_LIST,
                Lookup([&](const Release& r) { return LookupAnswer(secretUrl, r.signature); }), GOOD_DOWNLOAD, Headless());
    EXPECT_EQ(run.program.exitStatus, 194) << run.log;
    ASSERT_EQ(run.requests.size(), 3u);
    EXPECT_NE(run.requests[2].find("token=T0kenValue"), std::string::npos) << "the test's URL did not reach the server";
    const std::string shown = UpdateServerUrl("/files?token=...&user=...");
    EXPECT_NE(run.log.find("release " + shown + ", signed metadata: "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("GET " + shown + " proxy="), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("GET " + UpdateServerUrl("/?a=...&b=...&o=...&tz=...&brand=...") + " proxy="),
              std::string::npos)
        << run.log;
    for (const char* secret : {"S3cretPass", "deploy:", "T0kenValue", "user=deploy"})
        EXPECT_EQ(run.log.find(secret), std::string::npos) << secret << " is in the log:\n" << run.log;
}

// A run with windows where the toolkit finds no display still ends with a
// status of the table, its log and one line on stderr (not the toolkit's
// words as well): the tool that deployed it, or whoever typed it at a
// terminal, is waiting. An interactive run could tell nobody in a box, so it
// does not exit 0 either.
TEST_F(Unattended, ARunWithWindowsWithoutADisplayEndsWithAStatusAndItsLog)
{
    for (const char* mode : {"--passive", ""}) {
        for (const char* display : {"", ":31999"}) {
            const std::string name = std::string(*mode ? mode : "interactive") + " DISPLAY=" + display;
            ProgramRunOptions options = Headless();
            if (*display)
                options.environment.push_back(std::string("DISPLAY=") + display);
            std::vector<std::string> args = {"--log", LogPath()};
            if (*mode)
                args.insert(args.begin(), mode);
            const UnattendedRun run = RunWith(args, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options);
            EXPECT_EQ(run.program.exitStatus, EXIT_FAILED) << name << run.program.stderrText;
            EXPECT_TRUE(run.requests.empty()) << name;
            EXPECT_NE(run.log.find(*mode ? "passive run" : "interactive run"), std::string::npos) << name << run.log;
            const std::string line = "failed: no display: the window toolkit could not open one";
            EXPECT_NE(run.log.find(line), std::string::npos) << name << run.log;
            EXPECT_NE(run.log.find(Exit(EXIT_FAILED) + "failed)"), std::string::npos) << name << run.log;
            const std::vector<std::string> told = LinesOf(run.program.stderrText);
            ASSERT_EQ(told.size(), 1u) << name << ": " << run.program.stderrText;
            EXPECT_EQ(told[0].rfind("OnlineInstaller: " + line, 0), 0u) << name << ": " << told[0];
        }
    }
}

// --version and --help answer at once, on stdout, with no display, no log
// and no request: the build's own version (not the build the lookup names),
// the update server and the ids of both keys the build trusts, as minisign
// printed them when it made the keys.
TEST_F(Unattended, TheVersionAndTheHelpNeedNoDisplay)
{
    std::vector<std::string> keyIds;
    for (const char* key : {"installer", "next"}) {
        const std::string comment = LinesOf(ReadFile(std::string(TEST_KEY_DIR) + "/" + key + ".pub")).at(0);
        keyIds.push_back(comment.substr(comment.rfind(' ') + 1));
    }
    const std::string version = ONLINEINSTALLER_VERSION;
    ASSERT_NE(version, "000.000.000.001");
    const std::vector<std::string> common = {
        "OnlineInstaller " + version + "\n", "update server:  http://127.0.0.1:" + std::to_string(UPDATE_SERVER_PORT) + "\n",
        "key ids:        " + keyIds[0] + " (current), " + keyIds[1] + " (next)\n"};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"--version", {}},
        {"--help",
         {"Usage: OnlineInstaller [-developer] [--quiet | --passive] [--log FILE]", "  --quiet ", "  --log FILE ",
          "  --help ", "  105     no release available\n", "  112     not enough disk space\n"}},
    };
    for (const auto& [asked, more] : cases) {
        const UnattendedRun run = RunWith({asked}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, Headless());
        EXPECT_EQ(run.program.exitStatus, 0) << asked << run.program.stderrText;
        EXPECT_EQ(run.program.stderrText, "") << asked;
        EXPECT_TRUE(run.requests.empty()) << asked;
        for (const std::string& text : more)
            EXPECT_NE(run.program.stdoutText.find(text), std::string::npos) << asked << " lacks " << text << ":\n"
                                                                           << run.program.stdoutText;
        // The version comes first, or closes the help.
        const size_t at = run.program.stdoutText.find(common[0]);
        ASSERT_NE(at, std::string::npos) << asked << ":\n" << run.program.stdoutText;
        if (more.empty()) {
            EXPECT_EQ(at, 0u) << asked;
        }
        for (const std::string& text : common)
            EXPECT_NE(run.program.stdoutText.find(text, at), std::string::npos) << asked << " lacks " << text << ":\n"
                                                                               << run.program.stdoutText;
        EXPECT_FALSE(FileExists(UserDirectoryUnder(m_temp.Path()))) << asked << ": it prepared a download";
    }
}

// The download directory on a disk too small for the installer: a tmpfs of
// 256 KiB in a mount namespace of the run's own, which goes with the run (a
// user namespace lets a normal user make one). The box names the full disk,
// a quiet run exits with its code and logs the file and the error, and
// nothing of the download is left on that disk.
TEST_F(Unattended, AFullDiskIsNamedAndLeavesNothing)
{
    const std::vector<std::string> ownNamespaces = {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "--"};
    std::vector<std::string> probe = ownNamespaces;
    probe.push_back("/bin/true");
    if (RunCommand(probe) != 0)
        GTEST_SKIP() << "unshare --user --map-root-user --mount fails here: no small disk of the test's own can be "
                        "mounted, so there is no full disk to download to";
    const std::string small = m_temp / "small";
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    // What is left on the small disk once the program has ended, for the
    // test to read after the disk has gone with its namespace.
    const std::string left = small + ".left";
    std::vector<std::string> wrapper = ownNamespaces;
    wrapper.insert(wrapper.end(), {"/bin/sh", "-c",
                                   "mount -t tmpfs -o size=256k oi-small-disk \"$0\" || exit 125; \"$@\"; status=$?; "
                                   "find \"$0\" -mindepth 1 > \"$0.left\"; exit $status",
                                   small});
    struct Row
    {
        const char* mode;
        std::vector<std::string> args;
        int exitStatus;
        std::vector<std::string> boxes;
    };
    const Row rows[] = {
        {"interactive", {}, 0, {BoxText(msg::WARNING, msg::DISK_FULL)}},
        {"quiet", {"--quiet", "--log", LogPath()}, EXIT_DISK_FULL, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string missing = WindowManagerMissing();
        if (row.args.empty() && !missing.empty())
            GTEST_SKIP() << missing;
        ProgramRunOptions options = row.args.empty() ? ProgramRunOptions() : Headless();
        options.tempDir = small;
        options.wrapper = wrapper;
        const UnattendedRun run = RunWith(row.args, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options);
        EXPECT_EQ(run.program.exitStatus, row.exitStatus) << run.program.stderrText;
        std::vector<std::string> boxes;
        for (const MessageBoxSeen& box : run.program.boxes)
            boxes.push_back(box.caption + "|" + box.text);
        EXPECT_EQ(boxes, row.boxes);
        if (!row.args.empty()) {
            EXPECT_NE(run.log.find("not enough disk space: no space left on the disk for the download, write " + small +
                                   "/OnlineInstaller-0/run-"),
                      std::string::npos)
                << run.log;
            EXPECT_NE(run.log.find("/online.exe: errno 28, No space left on device"), std::string::npos) << run.log;
            EXPECT_NE(run.log.find(Exit(EXIT_DISK_FULL) + "not enough disk space)"), std::string::npos) << run.log;
        }
        // The per-user directory alone: no file, no run directory; and in
        // the run's cache, on the same full disk, its directory but no part
        // (nor a half-written one).
        const std::string cacheDir = "^" + small + "/\\.cache-[0-9]+(/OnlineInstaller)?$";
        std::istringstream lines(ReadFile(left));
        std::string rest;
        for (std::string line; std::getline(lines, line);)
            if (!std::regex_match(line, std::regex(cacheDir)))
                rest += line + "\n";
        EXPECT_EQ(rest, small + "/OnlineInstaller-0\n");
        std::remove(left.c_str());
    }
}

// The installer takes its time, so that the window can be seen gone while it runs.
// The installer looks for the progress window itself as it starts, so that
// a window still on screen then is seen however briefly; it leaves a mark
// where OI_WINDOW_SEEN names.
const std::string SLOW_INSTALLER = std::string("#!/bin/sh\n") + "xdotool search --onlyvisible --name '^" + msg::TITLE +
                                   "$' >/dev/null && touch \"$OI_WINDOW_SEEN\"\n"
                                   "touch \"$0.running\"\nsleep 1\nrm \"$0.running\"\nexit 3\n";

// The installer in pieces over about a second, so the window is up a while.
const Stage SLOW_DOWNLOAD = [](Exchange& x, const Release& r) {
    // With the script in front of 600000 letters this makes 21 pieces, the last a short one, and
    // 21 pauses of 50 ms come to a little over a second. A Send that reports failure ends the
    // loop.
    if (x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(r.bytes.size()) + "\r\n\r\n"))
        for (size_t at = 0; at < r.bytes.size() && x.Send(r.bytes.substr(at, 30000)); at += 30000)
            x.Stall(50ms);
};

TEST_F(Unattended, APassiveRunShowsTheProgressWindowAndNoBox)
{
    const std::string missing = WindowManagerMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    m_release.bytes = SLOW_INSTALLER + std::string(600000, 'R');
    WriteFile(m_files / "ReruruvDriver.exe", m_release.bytes);
    m_release.signature = SignWithTestKey(m_files / "ReruruvDriver.exe");

    struct PassiveRow
    {
        const char* outcome;
        Stage download;
        bool device;
        bool close;
        int exitStatus;
        // None where it may or may not be seen: the window opens as the
        // download starts, and a 404 can end both before a look finds it.
        std::optional<bool> shown;
    };
    const PassiveRow rows[] = {
        {"installer's own status", SLOW_DOWNLOAD, true, false, 3, true},
        {"no supported device: no prompt", SLOW_DOWNLOAD, false, false, EXIT_NO_DEVICE, false},
        {"download failed: no box", Answer(404, "gone"), true, false, EXIT_DOWNLOAD_FAILED, std::nullopt},
        {"window closed: cancelled", SLOW_DOWNLOAD, true, true, EXIT_CANCELLED, true},
    };
    for (const PassiveRow& row : rows) {
        bool shown = false, shownWhileInstalling = false, closed = false;
        const std::function<bool()> close = CloseProgressWindowOnceShown(closed);
        const std::string seen = m_files / "window-seen-by-the-installer";
        ProgramRunOptions options;
        options.environment.push_back("OI_WINDOW_SEEN=" + seen);
        options.whileRunning = [&] {
            const bool visible = ProgressWindowVisible();
            shown = shown || visible;
            shownWhileInstalling = shownWhileInstalling || (visible && FileExists(InstallerPath() + ".running"));
            const bool goOn = !row.close || close();
            // It can only be closed once shown, maybe between the two looks.
            shown = shown || closed;
            return goOn;
        };
        const UnattendedRun run = RunWith({"--passive", "--log", LogPath()}, GOOD_LIST, GOOD_LOOKUP, row.download, options,
                                row.device);
        EXPECT_EQ(run.program.exitStatus, row.exitStatus) << row.outcome << "\n" << run.log;
        EXPECT_TRUE(run.program.boxes.empty()) << row.outcome << ": " << run.program.boxes.front().text;
        if (row.shown) {
            EXPECT_EQ(shown, *row.shown) << row.outcome;
        }
        EXPECT_FALSE(shownWhileInstalling) << row.outcome;
        EXPECT_FALSE(FileExists(seen)) << row.outcome << ": the installer started with the window on screen";
        std::remove(seen.c_str());
        EXPECT_EQ(closed, row.close) << row.outcome;
        EXPECT_NE(run.log.find(Exit(row.exitStatus)), std::string::npos) << row.outcome << "\n" << run.log;
        std::remove(InstallerPath().c_str());
    }
}

// Every argument is the program's: one the window toolkit would take as its
// own (--display) is only an argument that an interactive run does not
// look at, and the run uses the display it has. Installer arguments ask for
// an unattended run, so without a switch they are an invalid command line.
TEST_F(Unattended, TheToolkitGetsNoneOfTheArguments)
{
    const std::string missing = WindowManagerMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ProgramRunOptions options;
    options.answer = [](const MessageBoxSeen&, int) { return Answer::CANCEL; };
    UnattendedRun run = RunWith({"--display=:31999", "--class", "Other"}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options,
                                false);
    EXPECT_EQ(run.program.exitStatus, 0) << run.program.stderrText;
    ASSERT_EQ(run.program.boxes.size(), 1u) << run.program.stderrText;
    EXPECT_EQ(run.program.boxes[0].caption + "|" + run.program.boxes[0].text, BoxText(msg::CONFIRM, msg::CONNECT_DEVICE));

    run = RunWith({"--", "--unattended"}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, ProgramRunOptions());
    EXPECT_EQ(run.program.exitStatus, EXIT_INVALID_COMMAND_LINE) << run.program.stderrText;
    EXPECT_TRUE(run.requests.empty());
    ASSERT_EQ(run.program.boxes.size(), 1u) << run.program.stderrText;
    EXPECT_EQ(run.program.boxes[0].caption, msg::WARNING);
}

TEST_F(Unattended, AnInteractiveRunWithALogStillAsksInBoxesAndExitsZero)
{
    const std::string missing = WindowManagerMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    ProgramRunOptions options;
    // Plain Answer names the stage function here, but a name before "::" is looked up among types
    // and namespaces only, so this finds the prompt's answer.
    options.answer = [](const MessageBoxSeen&, int) { return Answer::CANCEL; };
    const UnattendedRun run = RunWith({"--log", LogPath()}, GOOD_LIST, GOOD_LOOKUP, GOOD_DOWNLOAD, options, false);
    // The quiet run reports the same outcome as EXIT_NO_DEVICE; an interactive one exits with 0
    // and leaves the outcome to its box and log.
    EXPECT_EQ(run.program.exitStatus, 0);
    // Must stop the test when it fails, since the next check reads the first box.
    ASSERT_EQ(run.program.boxes.size(), 1u);
    EXPECT_EQ(run.program.boxes[0].caption + "|" + run.program.boxes[0].text, BoxText(msg::CONFIRM, msg::CONNECT_DEVICE));
    EXPECT_NE(run.log.find("interactive run"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("exit status 0 (no supported device)"), std::string::npos) << run.log;
}

} // namespace
