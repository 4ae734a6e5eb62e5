// Proxies: the rules read from Windows' proxy lists, and full runs of the
// real program through the proxy the environment names, squid among them.
#include "net/ProxyRules.h"
#include "support/Ports.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <dirent.h>
#include <sstream>

namespace {

TEST(ProxyRules, PickTheEntryForTheScheme)
{
    struct Case
    {
        const char* list;
        const char* scheme;
        const char* proxy;
    } cases[] = {
        {"proxy.corp:8080", "http", "proxy.corp:8080"},
        {"http=a:1;https=b:2", "https", "b:2"},
        {"http=a:1;https=b:2", "http", "a:1"},
        {"https=b:2", "http", ""},
        {"ftp=f:21 any:3128", "http", "any:3128"},
        {"HTTP=Upper:1", "http", "upper:1"},
        {"http://p:8080/", "http", "p:8080"},
        {"http=http://p:8080", "http", "p:8080"},
        {"socks=s:1080", "http", "socks4://s:1080"},
        {"http=;generic:9", "http", "generic:9"},
        {"", "http", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickProxy(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
}

// In libcurl's order; HTTP_PROXY is never read, as libcurl never does.
TEST(ProxyRules, TheVariablesLibcurlReadsForAScheme)
{
    EXPECT_EQ(ProxyVariableNames("http"), (std::vector<std::string>{"http_proxy", "all_proxy", "ALL_PROXY"}));
    EXPECT_EQ(ProxyVariableNames("https"),
              (std::vector<std::string>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}));
}

TEST(ProxyRules, BypassListsAndLoopback)
{
    struct Case
    {
        const char* host;
        const char* bypass;
        bool direct;
    } cases[] = {
        {"intranet", "<local>", true},
        {"updates.example", "<local>", false},
        {"Host.Corp.Example", "*.corp.example", true},
        {"corp.example", "*.corp.example", false},
        {"10.1.2.3", "10.*", true},
        {"a.example", "b.example; a.example", true},
        {"a.example", "b.example,a.example", true},
        {"a.example", "http://a.example", true},
        {"127.0.0.1", "", true},
        {"localhost", "", true},
        {"127.0.0.1", "<-loopback>", false},
        {"updates.example", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BypassesProxy(c.host, c.bypass), c.direct) << c.host << " by \"" << c.bypass << "\"";
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        m_had = std::getenv(name) != nullptr;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_had ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// http_proxy alone names the proxy: no bypass list or other variable of the
// machine's decides where the program's requests go.
struct OnlyProxy
{
    explicit OnlyProxy(const std::string& url) : http("http_proxy", url.c_str()) {}
    ScopedEnv http;
    ScopedEnv noProxy{"no_proxy", nullptr};
    ScopedEnv noProxyUpper{"NO_PROXY", nullptr};
    ScopedEnv all{"ALL_PROXY", nullptr};
};

// Nothing listens on the update server's port and the installer's host name
// does not resolve: only the proxy can answer either.
TEST(ProxyRun, AFullRunGoesThroughTheEnvironmentsHttpProxy)
{
    TempDir files;
    TempDir temp;
    const ServedRelease release(files);
    const std::string installerUrl = "http://installers.proxied.invalid/files/ReruruvDriver.exe";
    LoopbackServer proxy([&](Exchange& x) {
        const std::string target = x.Path();
        if (target == UpdateServerUrl("/onlineinstaller_list"))
            x.Send(HttpAnswer(200, RERURUV_ID));
        else if (target.rfind(UpdateServerUrl("/?"), 0) == 0)
            x.Send(HttpAnswer(200, LookupAnswer(installerUrl, release.signature)));
        else if (target == installerUrl)
            x.Send(HttpAnswer(200, release.installer));
        else
            x.Send(HttpAnswer(502, "no such host"));
    });
    // A proxy that does not ask for them gets no credentials.
    const std::string proxyUrl = "http://alice:hunter2@127.0.0.1:" + std::to_string(proxy.Port());
    OnlyProxy proxyVariables(proxyUrl);

    ProgramRunOptions options;
    options.tempDir = temp.Path();
    options.usbDevices = {ReruruvDevice()};
    const ProgramRunResult run = RunProgram(options);
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    EXPECT_EQ(WaitForStartMarker(InstallerPathUnder(temp.Path())), "args=0\n");
    const std::vector<std::string> lines = proxy.RequestLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET " + UpdateServerUrl("/onlineinstaller_list") + " HTTP/1.0");
    EXPECT_EQ(lines[1].rfind("GET " + UpdateServerUrl("/?"), 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "GET " + installerUrl + " HTTP/1.0");
    for (const std::string& head : proxy.RequestHeads())
        EXPECT_EQ(Lower(head).find("authorization:"), std::string::npos) << head;
}

} // namespace

namespace {

// Every file under dir, concatenated.
std::string ContentsUnder(const std::string& dir)
{
    std::string all;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            all += e->d_type == DT_DIR ? ContentsUnder(dir + "/" + name) : ReadFile(dir + "/" + name);
        }
        closedir(d);
    }
    return all;
}

// The names of the shared-memory segments under /dev/shm that begin with prefix.
std::vector<std::string> SharedMemoryNamed(const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A real squid on 127.0.0.1 that lets through only "alice" with her password,
// by Basic or Digest, and logs who each request came from. As root it runs
// with the files owned by its own user, otherwise as the user. It has a
// service name of its own: squids share their shared-memory segments by that
// name, and one starting beside another of the same name dies.
class Squid
{
public:
    static constexpr const char* USER = "alice";
    static constexpr const char* PASSWORD = "hunter2-proxy";

    explicit Squid(const std::string& scheme) : m_name(UniqueName()), m_port(FreePort())
    {
        const std::string d = m_dir.Path();
        std::string auth;
        if (scheme == "basic") {
            RunCommand({"htpasswd", "-B", "-b", "-c", d + "/passwd", USER, PASSWORD});
            auth = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/passwd\n"
                   "auth_param basic realm proxy\n";
        } else {
            WriteFile(d + "/passwd", std::string(USER) + ":" + PASSWORD + "\n");
            auth = "auth_param digest program /usr/lib/squid/digest_file_auth " + d + "/passwd\n"
                   "auth_param digest realm proxy\n";
        }
        WriteFile(d + "/squid.conf", "http_port 127.0.0.1:" + std::to_string(m_port) + "\n"
                  "pid_filename none\n"
                  "cache_log " + d + "/cache.log\n"
                  "logformat who %un %rm %ru %>Hs\n"
                  "access_log stdio:" + d + "/access.log who\n"
                  "cache deny all\n"
                  "pinger_enable off\n"
                  "shutdown_lifetime 0 seconds\n"
                  "dns_nameservers 127.0.0.1\n" + auth +
                  "acl authenticated proxy_auth REQUIRED\n"
                  "http_access allow authenticated\n"
                  "http_access deny all\n");
        if (geteuid() == 0)
            RunCommand({"chown", "-R", "proxy:proxy", d});
        m_squid = std::make_unique<Background>(
            std::vector<std::string>{SQUID, "-N", "-n", m_name, "-f", d + "/squid.conf"});
        m_up = m_squid->Started() && WaitUntilListening(m_port);
    }
    bool Up() const { return m_up; }
    int Port() const { return m_port; }
    // Its service name, which begins the names of its shared-memory segments.
    const std::string& Name() const { return m_name; }
    // "user method url status" per request.
    std::vector<std::string> Log() const { return LinesOf(ReadFile(m_dir / "access.log")); }
    std::string CacheLog() const { return ReadFile(m_dir / "cache.log"); }

private:
    // Letters and digits only, as squid wants; unique on the machine while
    // this process lives.
    static std::string UniqueName()
    {
        static int made = 0;
        return "oitest" + std::to_string(getpid()) + "n" + std::to_string(++made);
    }

    std::string m_name;
    TempDir m_dir;
    int m_port;
    std::unique_ptr<Background> m_squid;
    bool m_up = false;
};

// The proxy asks with the scheme it wants; the user and password come from
// the proxy variable and are answered with that scheme. Squid strips them
// before it forwards, so the update server (here also the download host) must
// see none; neither may the program's output, boxes or files.
TEST(ProxyRun, CredentialsInTheProxyVariableAnswerSquidsBasicAndDigest)
{
    struct Row
    {
        const char* scheme;
        const char* password;
        bool through;
    } rows[] = {
        {"basic", Squid::PASSWORD, true},
        {"digest", Squid::PASSWORD, true},
        {"basic", "wrong-password", false},
        {"digest", "wrong-password", false},
    };
    TempDir files;
    const ServedRelease release(files);
    std::vector<std::string> squids;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.scheme) + (row.through ? ", right password" : ", wrong password"));
        LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                      {"/?", HttpAnswer(200, LookupAnswer(release.url, release.signature))},
                                      {"/files/ReruruvDriver.exe", HttpAnswer(200, release.installer)}}),
                              UPDATE_SERVER_PORT);
        Squid squid(row.scheme);
        ASSERT_TRUE(squid.Up()) << squid.CacheLog();
        squids.push_back(squid.Name());
        EXPECT_FALSE(SharedMemoryNamed(squid.Name() + "-").empty())
            << "squid runs without a service name of its own; /dev/shm holds "
            << ::testing::PrintToString(SharedMemoryNamed(""));
        const std::string proxyUrl = std::string("http://") + Squid::USER + ":" + row.password +
                                     "@127.0.0.1:" + std::to_string(squid.Port());
        OnlyProxy proxyVariables(proxyUrl);

        TempDir temp;
        ProgramRunOptions options;
        options.tempDir = temp.Path();
        options.usbDevices = {ReruruvDevice()};
        const ProgramRunResult run = RunProgram(options);
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        std::vector<std::string> served; // what squid let through, and as whom
        for (const std::string& line : squid.Log())
            if (line.size() > 4 && line.compare(line.size() - 4, 4, " 200") == 0)
                served.push_back(line);
        std::string shown = run.stderrText;
        for (const MessageBoxSeen& box : run.boxes)
            shown += box.caption + box.text;
        if (row.through) {
            EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
            EXPECT_EQ(WaitForStartMarker(InstallerPathUnder(temp.Path())), "args=0\n");
            ASSERT_EQ(served.size(), 3u) << ::testing::PrintToString(squid.Log());
            EXPECT_EQ(served[0], std::string(Squid::USER) + " GET " + UpdateServerUrl("/onlineinstaller_list") + " 200");
            EXPECT_EQ(served[2], std::string(Squid::USER) + " GET " + release.url + " 200");
            shown += ContentsUnder(temp.Path());
        } else {
            ASSERT_EQ(run.boxes.size(), 1u) << run.stderrText;
            EXPECT_EQ(run.boxes[0].caption + "|" + run.boxes[0].text, BoxText(msg::WARNING, msg::SERVER_PROBLEMS));
            EXPECT_TRUE(served.empty()) << ::testing::PrintToString(served);
            EXPECT_TRUE(server.RequestLines().empty());
            EXPECT_FALSE(FileExists(InstallerPathUnder(temp.Path())));
        }
        EXPECT_EQ(shown.find(row.password), std::string::npos);
        for (const std::string& head : server.RequestHeads()) {
            EXPECT_EQ(Lower(head).find("authorization:"), std::string::npos) << head;
            EXPECT_EQ(head.find(row.password), std::string::npos) << head;
        }
    }
    // Stopped, each squid took its segments with it.
    for (const std::string& name : squids)
        EXPECT_EQ(SharedMemoryNamed(name + "-"), std::vector<std::string>{}) << name;
}

// NTLM binds to its connection: the negotiate, challenge and authenticate
// legs must share one, although each request is HTTP/1.0. The proxy takes
// any authenticate token; what counts is that each request has one, sent on
// the connection that got the challenge, and that no credential goes further.
TEST(ProxyRun, NtlmHandshakeOfEachRequestKeepsItsConnection)
{
    TempDir files;
    const ServedRelease release(files);
    LoopbackServer server(Routes({{"/onlineinstaller_list", HttpAnswer(200, RERURUV_ID)},
                                  {"/?", HttpAnswer(200, LookupAnswer(release.url, release.signature))},
                                  {"/files/ReruruvDriver.exe", HttpAnswer(200, release.installer)}}),
                          UPDATE_SERVER_PORT);
    TempDir work;
    const int port = FreePort();
    Background proxy({PYTHON3, LOGGING_PROXY, "--port", std::to_string(port), "--upstream",
                      std::to_string(UPDATE_SERVER_PORT), "--log", work / "proxy.log", "--ntlm", "authenticate"});
    ASSERT_TRUE(proxy.Started() && WaitUntilListening(port));
    const std::string proxyUrl = "http://alice:hunter2-ntlm@127.0.0.1:" + std::to_string(port);
    OnlyProxy proxyVariables(proxyUrl);

    TempDir temp;
    ProgramRunOptions options;
    options.tempDir = temp.Path();
    options.usbDevices = {ReruruvDevice()};
    const ProgramRunResult run = RunProgram(options);
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    EXPECT_EQ(WaitForStartMarker(InstallerPathUnder(temp.Path())), "args=0\n");
    // "GET <url> HTTP/1.0 ntlm=<leg> connection=<n>": each URL three times.
    const std::vector<std::string> log = LinesOf(ReadFile(work / "proxy.log"));
    ASSERT_EQ(log.size(), 9u) << ::testing::PrintToString(log);
    for (size_t request = 0; request < 3; ++request) {
        std::string url[3], version[3], leg[3], connection[3];
        for (size_t i = 0; i < 3; ++i) {
            std::string method;
            std::istringstream(log[3 * request + i]) >> method >> url[i] >> version[i] >> leg[i] >> connection[i];
        }
        EXPECT_EQ(url[0], url[2]);
        EXPECT_EQ(version[2], "HTTP/1.0");
        EXPECT_EQ(leg[0] + leg[1] + leg[2], "ntlm=0ntlm=1ntlm=3") << url[0];
        EXPECT_EQ(connection[1], connection[2]) << url[0];
    }
    EXPECT_EQ(server.RequestLines().size(), 3u);
    for (const std::string& head : server.RequestHeads())
        EXPECT_EQ(Lower(head).find("authorization:"), std::string::npos) << head;
}

} // namespace
