// A publisher may serve the files from any web server: one whole run against
// nginx, started here as a normal process with the configuration in
// support/nginx.conf.in.
#include "server/LookupPath.h"
#include "support/Scenario.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>
#include <utility>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The configuration bench/run.sh uses too. It sits beside this source, which
// CMake compiles by its absolute path.
std::string NginxConfig(const std::string& dir)
{
    const std::string source = __FILE__;
    std::string text = ReadFile(source.substr(0, source.rfind('/')) + "/support/nginx.conf.in");
    const std::pair<std::string, std::string> values[] = {{"@DIR@", dir},
                                                          {"@PORT@", std::to_string(UPDATE_SERVER_PORT)}};
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

class Nginx
{
public:
    explicit Nginx(const TempDir& dir)
    {
        const std::string conf = dir / "nginx.conf";
        const std::string d = dir.Path();
        WriteFile(conf, NginxConfig(d));
        std::vector<std::string> argv = {NGINX, "-p", d, "-e", d + "/error.log", "-c", conf};
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, NGINX, nullptr, nullptr, args.data(), environ) != 0)
            m_pid = 0;
        for (int i = 0; i < 100 && m_pid && !Listening(); ++i)
            std::this_thread::sleep_for(50ms);
    }
    ~Nginx()
    {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Listening() const
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(UPDATE_SERVER_PORT);
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

private:
    pid_t m_pid = 0;
};

TEST(RealWebServer, WholeRunAgainstNginx)
{
    TempDir site;
    ASSERT_EQ(mkdir((site / "www").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((site / "www/files").c_str(), 0755), 0);
    const std::string installer = TestInstallerScript() + "exit 0\n" + std::string(3 * 524288 + 99, 'N');
    WriteFile(site / "www/files/ReruruvDriver.exe", installer);
    const std::string signature = SignWithTestKey(site / "www/files/ReruruvDriver.exe");
    WriteFile(site / "www/onlineinstaller_list", std::string("VID=1&PID=1#") + RERURUV_ID);
    WriteFile(site / "www/lookup.txt", LookupAnswer(UpdateServerUrl("/files/ReruruvDriver.exe"), signature));
    Nginx nginx(site);
    ASSERT_TRUE(nginx.Listening()) << ReadFile(site / "error.log");

    TempDir temp;
    ProgramRunOptions options;
    options.tempDir = temp.Path();
    options.usbDevices = {ReruruvDevice()};
    const ProgramRunResult run = RunProgram(options);
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    const std::string path = InstallerPathUnder(temp.Path());
    EXPECT_EQ(WaitForStartMarker(path), "args=0\n");
    EXPECT_TRUE(ReadFile(path) == installer);
    const std::string log = ReadFile(site / "access.log");
    EXPECT_NE(log.find("\"GET /onlineinstaller_list HTTP/1.0\" 200"), std::string::npos) << log;
    EXPECT_NE(log.find("\"GET " + std::string(BuildLookupPath(false, CurrentUtcOffsetHours()).utf8_str()) +
                       " HTTP/1.0\" 200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"GET /files/ReruruvDriver.exe HTTP/1.0\" 200"), std::string::npos) << log;
}

} // namespace
