// In production the update server is stock nginx serving the static site that
// tools/publish-release.py writes, with the nginx-site.conf written beside it
// included as it is. Whole runs of the real program against it, started here
// as a normal process with a configuration of its own around that file.
#include "app/ExitCodes.h"
#include "server/LookupPath.h"
#include "support/Ports.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/syscall.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The nginx configuration the benchmarks use too.
const std::string TEMPLATE = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/support/nginx.conf.in";

std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

class Nginx
{
public:
    // Serves whatever the server blocks of the included file say.
    Nginx(const TempDir& dir, const std::string& include) : m_nginx(Arguments(dir, include))
    {
        if (m_nginx.Started())
            WaitUntilListening(UPDATE_SERVER_PORT);
    }
    bool Listening() const { return ::Listening(UPDATE_SERVER_PORT); }

private:
    // Writes its configuration into dir.
    static std::vector<std::string> Arguments(const TempDir& dir, const std::string& include)
    {
        const std::string conf = dir / "nginx.conf";
        const std::string d = dir.Path();
        WriteFile(conf, FillTemplate(ReadFile(TEMPLATE),
                                     {{"@DIR@", d}, {"@SITE@", include}, {"@PROCESSES@", "master_process off;"}}));
        return {NGINX, "-p", d, "-e", d + "/error.log", "-c", conf};
    }

    Background m_nginx;
};

// A thread in a network namespace of its own: tasks given to Run run there,
// and so do the processes they start. The namespace ends with the thread
// and those processes.
class NamespaceThread
{
public:
    NamespaceThread()
        : m_thread([this] {
              std::unique_lock<std::mutex> lock(m_mutex);
              m_ok = unshare(CLONE_NEWNET) == 0;
              m_tid = static_cast<pid_t>(syscall(SYS_gettid));
              m_started = true;
              m_changed.notify_all();
              for (;;) {
                  m_changed.wait(lock, [this] { return m_task || m_stopping; });
                  if (!m_task)
                      return;
                  m_task();
                  m_task = nullptr;
                  m_changed.notify_all();
              }
          })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
    }
    ~NamespaceThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool Ok() const { return m_ok; }
    // What `ip link ... netns` takes to name the namespace.
    pid_t Tid() const { return m_tid; }
    void Run(std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_task = std::move(task);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_task; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_task;
    bool m_started = false, m_stopping = false, m_ok = false;
    pid_t m_tid = 0;
    std::thread m_thread; // last: it starts once the rest is ready
};

// A driver installer that says which build it is, with some weight so the
// download takes several transfer blocks.
std::string Installer(const std::string& build, size_t weight)
{
    return "#!/bin/sh\n" + WriteStartMarker("\"" + build + " args=$#\"") + "exit 0\n" + std::string(weight, 'N');
}

// publish-release.py's status; with ago (faketime's offset, such as
// "200d"), run with its clock that far behind, as if published then.
int Publish(const std::vector<std::string>& args, const std::string& ago = "")
{
    std::vector<std::string> argv = {PYTHON3, PUBLISH_RELEASE};
    if (!ago.empty())
        argv.insert(argv.begin(), {FAKETIME, "-f", "-" + ago});
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    return RunCommand(argv, &ignored);
}

// The device list published into site, for the test port.
int PublishDeviceList(const std::string& site)
{
    const std::string port = std::to_string(UPDATE_SERVER_PORT);
    return Publish({"--dir", site, "--devices", RERURUV_ID, "--listen", "127.0.0.1:" + port, "--base-url",
                    "http://127.0.0.1:" + port});
}

std::string TestKey(const std::string& file)
{
    return std::string(TEST_KEY_DIR) + "/" + file;
}

// A run of this build with a Reruruv attached and temp as its TMPDIR.
ProgramRunOptions WithReruruv(const TempDir& temp, std::vector<std::string> args = {})
{
    ProgramRunOptions options;
    options.tempDir = temp.Path();
    options.usbDevices = {ReruruvDevice()};
    options.args = std::move(args);
    return options;
}

// installer published as release 2.0.0 into work/site, for the test port,
// and the nginx include that serves the site at 2 MiB/s; "" when publishing
// failed (a failure of the test).
std::string PublishRatedSite(const TempDir& work, const std::string& installer)
{
    const std::string site = work / "site";
    const std::string port = std::to_string(UPDATE_SERVER_PORT);
    WriteFile(work / "ReruruvDriver-2.0.0.exe", installer);
    const int devices = Publish({"--dir", site, "--devices", RERURUV_ID, "--listen", "127.0.0.1:" + port,
                                 "--base-url", "http://127.0.0.1:" + port});
    const int release = Publish({"--dir", site, "--key", std::string(TEST_KEY_DIR) + "/installer.key", "--version",
                                 "2.0.0", work / "ReruruvDriver-2.0.0.exe"});
    EXPECT_EQ(devices, 0) << "publish-release.py --devices";
    EXPECT_EQ(release, 0) << "publish-release.py --key";
    if (devices != 0 || release != 0)
        return "";
    WriteFile(work / "rated.conf", "limit_rate 2m;\ninclude " + site + "/nginx-site.conf;\n");
    return work / "rated.conf";
}

TEST(RealWebServer, ReleaseAndDeveloperRunsAgainstThePublishedSiteOnNginx)
{
    TempDir work;
    const std::string site = work / "site";
    const std::string port = std::to_string(UPDATE_SERVER_PORT);
    const std::string key = std::string(TEST_KEY_DIR) + "/installer.key";
    const std::string release = Installer("release", 3 * 524288 + 99);
    const std::string developer = Installer("developer", 524288);
    WriteFile(work / "ReruruvDriver-2.0.0.exe", release);
    WriteFile(work / "ReruruvDriverBeta.exe", developer);
    ASSERT_EQ(Publish({"--dir", site, "--devices", std::string("VID=1&PID=1#") + RERURUV_ID, "--listen",
                       "127.0.0.1:" + port, "--base-url", "http://127.0.0.1:" + port}),
              0);
    // Versions above the test build's floor (MINIMUM_INSTALLER_VERSION).
    ASSERT_EQ(Publish({"--dir", site, "--key", key, "--version", "2.0.0", work / "ReruruvDriver-2.0.0.exe"}), 0);
    ASSERT_EQ(Publish({"--dir", site, "--key", key, "--version", "2.1.0", "--developer", "--expires",
                       "2099-01-01T00:00:00Z", work / "ReruruvDriverBeta.exe"}),
              0);

    TempDir server;
    Nginx nginx(server, site + "/nginx-site.conf");
    ASSERT_TRUE(nginx.Listening()) << ReadFile(server / "error.log");

    struct Row
    {
        bool developerRun;
        std::string installer;
        std::string file;
        std::string marker;
    };
    const Row rows[] = {
        {false, release, "ReruruvDriver-2.0.0.exe", "release args=0\n"},
        {true, developer, "ReruruvDriverBeta.exe", "developer args=0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.developerRun ? "-developer run" : "normal run");
        const size_t logBefore = ReadFile(server / "access.log").size();
        TempDir temp;
        ProgramRunOptions options;
        options.tempDir = temp.Path();
        options.usbDevices = {ReruruvDevice()};
        if (row.developerRun)
            options.args = {"-developer"};
        const ProgramRunResult run = RunProgram(options);
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
        const std::string path = InstallerPathUnder(temp.Path());
        EXPECT_EQ(WaitForStartMarker(path), row.marker);
        EXPECT_TRUE(ReadFile(path) == row.installer);

        const std::string log = ReadFile(server / "access.log").substr(logBefore);
        const std::string lookup = BuildLookupPath(row.developerRun, CurrentUtcOffsetHours());
        for (const std::string& request : {std::string("/onlineinstaller_list"), lookup, "/files/" + row.file})
            EXPECT_NE(log.find("\"GET " + request + " HTTP/1.0\" 200"), std::string::npos) << request << "\n" << log;
    }
}

// An expired release is refused before anything is downloaded; renewed, the
// very same published file is downloaded and started.
TEST(RealWebServer, AnExpiredReleaseIsRefusedAndStartsOnceRenewed)
{
    TempDir work;
    const std::string site = work / "site";
    const std::string key = TestKey("installer.key");
    const std::string installer = Installer("renewed", 524288);
    WriteFile(work / "ReruruvDriver-2.0.1.exe", installer);
    ASSERT_EQ(PublishDeviceList(site), 0);
    // Published 200 days ago for the default 180 days.
    ASSERT_EQ(Publish({"--dir", site, "--key", key, "--version", "2.0.1", work / "ReruruvDriver-2.0.1.exe"}, "200d"),
              0);

    TempDir server;
    Nginx nginx(server, site + "/nginx-site.conf");
    ASSERT_TRUE(nginx.Listening()) << ReadFile(server / "error.log");
    const auto run = [](const TempDir& temp) { return RunProgram(WithReruruv(temp)); };
    {
        TempDir temp;
        const ProgramRunResult expired = run(temp);
        EXPECT_EQ(expired.exitStatus, 0) << expired.stderrText;
        ASSERT_EQ(expired.boxes.size(), 1u) << expired.stderrText;
        EXPECT_EQ(expired.boxes[0].caption + "|" + expired.boxes[0].text, BoxText(msg::WARNING, msg::NOT_VERIFIED));
        EXPECT_EQ(ReadFile(server / "access.log").find("/files/"), std::string::npos) << "downloaded after expiry";
    }

    ASSERT_EQ(Publish({"--dir", site, "--key", key, "--renew"}), 0);
    TempDir temp;
    const ProgramRunResult renewed = run(temp);
    EXPECT_EQ(renewed.exitStatus, 0) << renewed.stderrText;
    EXPECT_TRUE(renewed.boxes.empty()) << renewed.stderrText;
    EXPECT_EQ(WaitForStartMarker(InstallerPathUnder(temp.Path())), "renewed args=0\n");
    EXPECT_TRUE(ReadFile(site + "/files/ReruruvDriver-2.0.1.exe") == installer);
}

// A site published with the device list and no release yet answers the
// lookup with no installer: a quiet run ends with "no release", not with the
// code of an unusable server, and downloads nothing.
TEST(RealWebServer, ASiteWithoutAReleaseEndsAQuietRunWithNoRelease)
{
    TempDir work;
    const std::string site = work / "site";
    ASSERT_EQ(PublishDeviceList(site), 0);
    TempDir server;
    Nginx nginx(server, site + "/nginx-site.conf");
    ASSERT_TRUE(nginx.Listening()) << ReadFile(server / "error.log");
    for (const bool developerRun : {false, true}) {
        SCOPED_TRACE(developerRun ? "-developer run" : "normal run");
        TempDir temp;
        ProgramRunOptions options = WithReruruv(temp, developerRun ? std::vector<std::string>{"-developer", "--quiet"}
                                                                   : std::vector<std::string>{"--quiet"});
        options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
        const ProgramRunResult run = RunProgram(options);
        EXPECT_EQ(run.exitStatus, EXIT_NO_RELEASE) << run.stderrText;
        EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
        const std::string lookup = BuildLookupPath(developerRun, CurrentUtcOffsetHours());
        const std::string log = ReadFile(server / "access.log");
        EXPECT_NE(log.find("\"GET " + lookup + " HTTP/1.0\" 200"), std::string::npos) << log;
    }
    EXPECT_EQ(ReadFile(server / "access.log").find("/files/"), std::string::npos);
}

// A key rotation: an installer signed with the next key is refused while the
// site's key is the current one, and published with --new-key; this build,
// which trusts both keys, starts it.
TEST(RealWebServer, AnInstallerPublishedWithTheNextKeyOnPurposeStarts)
{
    TempDir work;
    const std::string site = work / "site";
    WriteFile(work / "ReruruvDriver-2.0.0.exe", Installer("current key", 4096));
    const std::string installer = Installer("next key", 524288);
    WriteFile(work / "ReruruvDriver-2.1.0.exe", installer);
    ASSERT_EQ(PublishDeviceList(site), 0);
    ASSERT_EQ(Publish({"--dir", site, "--key", TestKey("installer.key"), "--version", "2.0.0",
                       work / "ReruruvDriver-2.0.0.exe"}),
              0);
    const std::vector<std::string> next = {"--dir", site, "--key", TestKey("next.key"), "--version", "2.1.0",
                                           work / "ReruruvDriver-2.1.0.exe"};
    const std::string answer = ReadFile(site + "/lookup-release.txt");
    const std::string manifest = ReadFile(site + "/manifest.json");
    EXPECT_NE(Publish(next), 0);
    EXPECT_EQ(ReadFile(site + "/lookup-release.txt"), answer);
    EXPECT_EQ(ReadFile(site + "/manifest.json"), manifest);
    std::vector<std::string> onPurpose = next;
    onPurpose.push_back("--new-key");
    ASSERT_EQ(Publish(onPurpose), 0);
    std::string said;
    EXPECT_EQ(RunCommand({"minisign", "-V", "-p", TestKey("next.pub"), "-m", site + "/files/ReruruvDriver-2.1.0.exe",
                          "-x", site + "/signatures/release.minisig"},
                         &said),
              0)
        << said;

    TempDir server;
    Nginx nginx(server, site + "/nginx-site.conf");
    ASSERT_TRUE(nginx.Listening()) << ReadFile(server / "error.log");
    TempDir temp;
    const ProgramRunResult run = RunProgram(WithReruruv(temp));
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    const std::string path = InstallerPathUnder(temp.Path());
    EXPECT_EQ(WaitForStartMarker(path), "next key args=0\n");
    EXPECT_TRUE(ReadFile(path) == installer);
}

// A real outage mid-download: every packet from nginx dropped with nftables
// for longer than the time-out, then let through again. The program, nginx and
// the rules live in a network namespace of this test's thread alone, which
// ends with them.
TEST(RealNetworkFault, AnOutageMidDownloadFromNginxIsResumed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace and nftables rules (CI runs as root)";
    std::thread([] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        ASSERT_EQ(RunCommand({IP, "link", "set", "lo", "up"}), 0);
        TempDir work;
        const std::string port = std::to_string(UPDATE_SERVER_PORT);
        const std::string installer = Installer("release", 16 << 20);
        // Slow enough (8 s) for the outage to fall in the middle.
        const std::string rated = PublishRatedSite(work, installer);
        ASSERT_FALSE(rated.empty());
        TempDir server;
        Nginx nginx(server, rated);
        ASSERT_TRUE(nginx.Listening()) << ReadFile(server / "error.log");
        ASSERT_EQ(RunCommand({NFT, "add table inet oifault"}), 0);
        ASSERT_EQ(RunCommand({NFT, "add chain inet oifault out { type filter hook output priority 0; }"}), 0);

        TempDir temp;
        // The run's own directory, once it is made.
        const auto path = [&temp] { return InstallerPathUnder(temp.Path()); };
        ProgramRunOptions options;
        options.tempDir = temp.Path();
        options.usbDevices = {ReruruvDevice()};
        options.timeoutSeconds = 120;
        // Dropped from 4 MiB on for 8 s, well past the time-out.
        enum { BEFORE, DROPPING, RESTORED } phase = BEFORE;
        std::chrono::steady_clock::time_point dropped;
        options.whileRunning = [&] {
            struct stat info;
            if (phase == BEFORE && lstat(path().c_str(), &info) == 0 && info.st_size >= (4 << 20)) {
                phase = RunCommand({NFT, "add rule inet oifault out tcp sport " + port + " drop"}) == 0 ? DROPPING
                                                                                                          : RESTORED;
                dropped = std::chrono::steady_clock::now();
            }
            if (phase == DROPPING && std::chrono::steady_clock::now() - dropped > 8s) {
                RunCommand({NFT, "flush chain inet oifault out"});
                phase = RESTORED;
            }
            return phase != RESTORED;
        };
        const ProgramRunResult run = RunProgram(options);
        RunCommand({NFT, "delete table inet oifault"});
        EXPECT_EQ(phase, RESTORED) << "the outage never started: the download ended before 4 MiB";
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
        EXPECT_EQ(WaitForStartMarker(path()), "release args=0\n");
        EXPECT_TRUE(ReadFile(path()) == installer);
        // The first request got the start, a later one the rest.
        const std::string log = ReadFile(server / "access.log");
        const std::string request = "\"GET /files/ReruruvDriver-2.0.0.exe HTTP/1.0\" ";
        EXPECT_NE(log.find(request + "200"), std::string::npos) << log;
        EXPECT_NE(log.find(request + "206"), std::string::npos) << log;
    }).join();
}

// The outages below drop every frame of a link, ARP included, as when a
// cable is pulled or a Wi-Fi is gone: the program's side (the test thread's
// namespace) and nginx's (a namespace of its own) joined by a veth pair.
// Both ends use loopback addresses (allowed on the link by route_localnet),
// so nothing can ever leave the machine: nginx is 127.0.0.1 across the
// link, where the program looks for its update server. The program's
// loopback is up without an address, so the kernel can tell a connect that
// the neighbour is gone, which it does about 3 s after each SYN once the
// neighbour entry has failed.
struct OutageRun
{
    ProgramRunResult run;
    bool outageStarted = false;
    std::chrono::steady_clock::duration outageToEnd{}; // from the first dropped frame to the program's end
    std::string installer, path, accessLog;
    std::unique_ptr<TempDir> temp; // the program's TMPDIR, kept for the checks
};

void LinkFrames(bool drop, const std::string& device, NamespaceThread* in = nullptr)
{
    const std::vector<std::string> command =
        drop ? std::vector<std::string>{NFT, "add table netdev oioutage; add chain netdev oioutage in { type filter "
                                               "hook ingress device " + device + " priority 0; }; add rule netdev oioutage in drop"}
             : std::vector<std::string>{NFT, "delete table netdev oioutage"};
    int status = -1;
    if (in)
        in->Run([&] { status = RunCommand(command); });
    else
        status = RunCommand(command);
    EXPECT_EQ(status, 0) << command[1];
}

// Every frame of the link dropped once 4 MiB of the 16 MiB installer are
// written, for outage (or until the program ends, when it is zero); a run
// of the program with a long interactive bound, with args.
OutageRun RunThroughOutage(std::chrono::seconds outage, std::vector<std::string> args = {})
{
    OutageRun result;
    std::thread([&] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        NamespaceThread server;
        ASSERT_TRUE(server.Ok()) << std::strerror(errno);
        auto all = [](const std::vector<std::vector<std::string>>& commands) {
            for (const auto& command : commands)
                ASSERT_EQ(RunCommand(command), 0) << command[0] << " " << command[1] << " " << command[2];
        };
        // The sysctls of the namespace of the thread that opens them.
        auto localnet = [](const std::string& device) {
            for (const std::string& name : {std::string("all"), device}) {
                std::ofstream sysctl("/proc/sys/net/ipv4/conf/" + name + "/route_localnet");
                sysctl << "1\n";
                sysctl.close();
                EXPECT_FALSE(sysctl.fail()) << "route_localnet of " << name;
            }
        };
        all({{IP, "link", "add", "oiP", "type", "veth", "peer", "name", "oiS", "netns", std::to_string(server.Tid())},
             {IP, "link", "set", "lo", "up"},
             {IP, "addr", "flush", "dev", "lo"},
             {IP, "addr", "add", "127.0.0.2/32", "dev", "oiP"},
             {IP, "link", "set", "oiP", "up"},
             {IP, "route", "add", "127.0.0.1/32", "dev", "oiP", "src", "127.0.0.2"}});
        localnet("oiP");
        server.Run([&] {
            localnet("oiS");
            all({{IP, "link", "set", "lo", "up"},
                 {IP, "addr", "flush", "dev", "lo"},
                 {IP, "addr", "add", "127.0.0.1/32", "dev", "oiS"},
                 {IP, "link", "set", "oiS", "up"},
                 {IP, "route", "add", "127.0.0.2/32", "dev", "oiS"}});
        });
        if (testing::Test::HasFatalFailure())
            return;

        TempDir work;
        result.installer = Installer("release", 16 << 20);
        // 8 s for the whole file, so the outage falls in the middle.
        const std::string rated = PublishRatedSite(work, result.installer);
        ASSERT_FALSE(rated.empty());
        TempDir serverDir;
        std::unique_ptr<Nginx> nginx;
        server.Run([&] { nginx = std::make_unique<Nginx>(serverDir, rated); });
        bool listening = false;
        server.Run([&] { listening = nginx->Listening(); });
        ASSERT_TRUE(listening) << ReadFile(serverDir / "error.log");

        result.temp = std::make_unique<TempDir>();
        ProgramRunOptions options;
        options.executable = LONG_BUDGET_EXE;
        options.args = std::move(args);
        options.tempDir = result.temp->Path();
        options.usbDevices = {ReruruvDevice()};
        options.timeoutSeconds = 180;
        enum { BEFORE, DROPPING, RESTORED } phase = BEFORE;
        std::chrono::steady_clock::time_point dropped;
        options.whileRunning = [&] {
            struct stat info;
            // The run's own directory, once it is made.
            const std::string path = InstallerPathUnder(result.temp->Path());
            if (phase == BEFORE && lstat(path.c_str(), &info) == 0 && info.st_size >= (4 << 20)) {
                LinkFrames(true, "oiP");
                LinkFrames(true, "oiS", &server);
                dropped = std::chrono::steady_clock::now();
                phase = DROPPING;
                result.outageStarted = true;
            }
            if (phase == DROPPING && outage.count() > 0 && std::chrono::steady_clock::now() - dropped > outage) {
                LinkFrames(false, "oiP");
                LinkFrames(false, "oiS", &server);
                phase = RESTORED;
            }
            return phase != RESTORED;
        };
        result.run = RunProgram(options);
        result.outageToEnd = std::chrono::steady_clock::now() - dropped;
        result.path = InstallerPathUnder(result.temp->Path());
        if (phase == DROPPING) {
            LinkFrames(false, "oiP");
            LinkFrames(false, "oiS", &server);
        }
        server.Run([&] { nginx.reset(); });
        result.accessLog = ReadFile(serverDir / "access.log");
    }).join();
    return result;
}

// An outage longer than the old bound of four retries without progress
// (about 34 s here: the stalled attempt's time-out, then 1 + 1 + 2 + 4 + 8 s
// of waits and a connect that fails in 3 s before each retry), and well
// beyond an unattended run's bound (RETRY_SECONDS and a time-out, 18 s), but
// within an interactive run's: the download goes on where it broke once the
// link is back.
TEST(RealNetworkFault, ALinkDownForLongerThanFourRetriesIsRiddenOut)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces and nftables rules (CI runs as root)";
    const OutageRun r = RunThroughOutage(std::chrono::seconds(LONG_BUDGET_SECONDS - 8));
    ASSERT_TRUE(r.outageStarted) << "the download ended before 4 MiB";
    EXPECT_EQ(r.run.exitStatus, 0) << r.run.stderrText;
    EXPECT_TRUE(r.run.boxes.empty()) << r.run.stderrText;
    EXPECT_EQ(WaitForStartMarker(r.path), "release args=0\n");
    EXPECT_TRUE(ReadFile(r.path) == r.installer);
    const std::string request = "\"GET /files/ReruruvDriver-2.0.0.exe HTTP/1.0\" ";
    EXPECT_NE(r.accessLog.find(request + "206"), std::string::npos) << r.accessLog;
}

// A link that stays down: the usual warning once the interactive budget is
// spent, within it and one time-out of the last progress (docs/protocol.md,
// the retry budget), and not before it.
TEST(RealNetworkFault, ALinkDownForLongerThanTheBudgetEndsWithTheWarningInTime)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces and nftables rules (CI runs as root)";
    const OutageRun r = RunThroughOutage(std::chrono::seconds(0));
    ASSERT_TRUE(r.outageStarted) << "the download ended before 4 MiB";
    EXPECT_EQ(r.run.exitStatus, 0) << r.run.stderrText;
    ASSERT_EQ(r.run.boxes.size(), 1u) << r.run.stderrText;
    EXPECT_EQ(r.run.boxes[0].caption + "|" + r.run.boxes[0].text, BoxText(msg::WARNING, msg::INCOMPLETE));
    EXPECT_FALSE(FileExists(r.path));
    // The last progress came less than a megabyte (half a second) before the
    // outage; a second or two for the box and the exit.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(r.outageToEnd).count() / 1000.0;
    EXPECT_GE(seconds, LONG_BUDGET_SECONDS - 1);
    EXPECT_LE(seconds, LONG_BUDGET_SECONDS + HTTP_TIMEOUT_SECONDS + 3);
}

// The same in a quiet run, whose bound /retry sets: the code of an
// incomplete download within that bound and a time-out of the last
// progress, and not before the bound.
TEST(RealNetworkFault, AQuietRunGivesUpWithinTheBoundItWasGiven)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces and nftables rules (CI runs as root)";
    constexpr int RETRY = 8;
    const OutageRun r = RunThroughOutage(std::chrono::seconds(0), {"--quiet", "--retry", std::to_string(RETRY)});
    ASSERT_TRUE(r.outageStarted) << "the download ended before 4 MiB";
    EXPECT_EQ(r.run.exitStatus, EXIT_INCOMPLETE) << r.run.stderrText;
    EXPECT_TRUE(r.run.boxes.empty()) << r.run.stderrText;
    EXPECT_FALSE(FileExists(r.path));
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(r.outageToEnd).count() / 1000.0;
    EXPECT_GE(seconds, RETRY - 1);
    EXPECT_LE(seconds, RETRY + HTTP_TIMEOUT_SECONDS + 3);
}

} // namespace
