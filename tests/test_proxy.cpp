// Proxies: the rules read from Windows' proxy lists, and a full run of the
// real program through the proxy the environment names.
#include "net/ProxyRules.h"
#include "support/Scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    ScopedEnv http("http_proxy", proxyUrl.c_str());
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv noProxyUpper("NO_PROXY", nullptr);
    ScopedEnv all("ALL_PROXY", nullptr);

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
}

} // namespace
