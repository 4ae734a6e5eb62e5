// A download that a run ends without goes on in the next run of the same
// release: the real program, its window closed halfway, then started again
// with the same cache directory; a next run of another release, and a kept
// part that is no longer the release's start.
#include "install/KeptPart.h"
#include "support/Scenario.h"
#include "support/Signing.h"
#include "ui/Messages.h"
#include "ui/ProgressModel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Three full transfer blocks: where the first run's server stops sending.
constexpr size_t HALF = 3 * 524288;

// An installer whose every 16 bytes say where they are, so a part taken from
// the wrong place, or a block in another's, cannot go unseen.
std::string StampedInstaller(size_t size, char mark)
{
    std::string bytes = SelfCopyingInstallerScript() + "exit 0\n";
    char stamp[17];
    while (bytes.size() < size) {
        std::snprintf(stamp, sizeof stamp, "%c%014zx\n", mark, bytes.size());
        bytes += stamp;
    }
    bytes.resize(size);
    return bytes;
}

struct Published
{
    std::string bytes, signature, url;
};

Published Publish(const TempDir& files, const std::string& name, const std::string& bytes)
{
    WriteFile(files / name, bytes);
    return {bytes, SignWithTestKey(files / name), UpdateServerUrl("/files/" + name)};
}

std::string HeaderOf(const std::string& head, const std::string& name)
{
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// The update server of one run: the device list, the lookup naming release,
// and the download by the handler given, which is told the Range asked for
// (0 for none). Each download request is recorded as its Range and If-Range.
class Server
{
public:
    using Download = std::function<void(Exchange& x, size_t from)>;
    Server(const Published& release, Download download)
        : m_server(
              [this, &release, download](Exchange& x) {
                  if (x.Path() == "/onlineinstaller_list")
                      return (void)x.Send(HttpAnswer(200, RERURUV_ID));
                  if (x.Path().rfind("/?", 0) == 0)
                      return (void)x.Send(HttpAnswer(200, LookupAnswer(release.url, release.signature)));
                  const std::string range = HeaderOf(x.Head(), "Range");
                  const std::string ifRange = HeaderOf(x.Head(), "If-Range");
                  {
                      std::lock_guard<std::mutex> lock(m_mutex);
                      m_requests.push_back(range.empty() ? "-" : range + (ifRange.empty() ? "" : " " + ifRange));
                  }
                  download(x, range.rfind("bytes=", 0) == 0 ? std::stoul(range.substr(6)) : 0);
              },
              UPDATE_SERVER_PORT)
    {
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LoopbackServer m_server; // last: it serves once the rest is there
};

// The whole file from from on: a 206 for a Range, a 200 without.
void SendFrom(Exchange& x, const std::string& bytes, size_t from)
{
    const std::string etag = "ETag: \"v1\"\r\n";
    if (from == 0) {
        x.Send("HTTP/1.0 200 OK\r\n" + etag + "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
        return;
    }
    x.Send("HTTP/1.0 206 Partial Content\r\n" + etag + "Content-Range: bytes " + std::to_string(from) + "-" +
           std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) + "\r\nContent-Length: " +
           std::to_string(bytes.size() - from) + "\r\n\r\n" + bytes.substr(from));
}

std::vector<std::string> TracedLines(const std::string& stderrText, const std::string& kind)
{
    std::vector<std::string> lines;
    std::istringstream all(stderrText);
    for (std::string line; std::getline(all, line);)
        if (line.rfind(kind + " ", 0) == 0)
            lines.push_back(line.substr(kind.size() + 1));
    return lines;
}

class KeptPartRuns : public testing::Test
{
protected:
    void SetUp() override { m_release = Publish(m_files, "ReruruvDriver.exe", StampedInstaller(2 * HALF + 12345, 'a')); }

    ProgramRunOptions Options(const TempDir& temp, std::vector<std::string> args = {})
    {
        ProgramRunOptions options;
        options.tempDir = temp.Path();
        options.usbDevices = {ReruruvDevice()};
        options.environment = {"XDG_CACHE_HOME=" + m_cache.Path()};
        options.args = std::move(args);
        return options;
    }
    std::string PartPath() const { return m_cache / "OnlineInstaller/download.part"; }

    // The first run: its window closed once half the file is written, the
    // server still holding the rest back.
    void CloseTheWindowHalfway()
    {
        Server server(m_release, [this](Exchange& x, size_t) {
            if (x.Send("HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(m_release.bytes.size()) +
                       "\r\n\r\n" + m_release.bytes.substr(0, HALF)))
                x.WaitForClientClose(20s);
        });
        TempDir temp;
        ProgramRunOptions options = Options(temp, {"--log", temp / "run.log"});
        bool closed = false;
        options.whileRunning = [&] {
            struct stat info;
            if (lstat(InstallerPathUnder(temp.Path()).c_str(), &info) == 0 && info.st_size >= static_cast<off_t>(HALF))
                closed = RunCommand({"wmctrl", "-c", msg::TITLE}) == 0;
            return !closed;
        };
        const ProgramRunResult run = RunProgram(options);
        const std::string log = ReadFile(temp / "run.log");
        ASSERT_TRUE(closed) << WindowManagerMissing() << run.stderrText << log;
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
        EXPECT_EQ(server.Requests(), std::vector<std::string>{"-"});
        EXPECT_NE(log.find("kept 1.5 MB for the next run (" + std::to_string(HALF) + " bytes, in " + m_cache.Path() +
                           "/OnlineInstaller)"),
                  std::string::npos)
            << log;
        // The run's own directory went; the part stays where runs do not
        // clean up, the user's alone, and never as a program.
        EXPECT_TRUE(RunDirectoriesIn(UserDirectoryUnder(temp.Path())).empty());
        struct stat directory, part;
        ASSERT_EQ(stat((m_cache / "OnlineInstaller").c_str(), &directory), 0);
        EXPECT_EQ(directory.st_mode & 07777, 0700u);
        ASSERT_EQ(stat(PartPath().c_str(), &part), 0) << "nothing kept: " << log;
        EXPECT_EQ(part.st_mode & 07777, 0600u);
        size_t headerBytes = 0;
        const std::string kept = ReadFile(PartPath());
        const std::optional<KeptPart> header = ParseKeptHeader(kept, &headerBytes);
        ASSERT_TRUE(header.has_value()) << kept.substr(0, 300);
        EXPECT_EQ(header->length, static_cast<std::int64_t>(HALF));
        EXPECT_EQ(header->size, static_cast<std::int64_t>(m_release.bytes.size()));
        EXPECT_EQ(header->validator.value_or("none"), "\"v1\"");
        EXPECT_TRUE(kept.substr(headerBytes) == m_release.bytes.substr(0, HALF)) << "the part is not the file's start";
        m_keptPart = kept;
        m_headerBytes = headerBytes;
    }

    TempDir m_files, m_cache;
    Published m_release;
    std::string m_keptPart;
    size_t m_headerBytes = 0;
};

// The second run asks for the rest from the kept length, with the first
// answer's validator; its window's figures start there and say so; the
// installer starts and nothing stays kept.
TEST_F(KeptPartRuns, TheNextRunAsksForTheRestAndStartsTheInstaller)
{
    CloseTheWindowHalfway();
    if (HasFatalFailure())
        return;
    Server server(m_release, [this](Exchange& x, size_t from) { SendFrom(x, m_release.bytes, from); });
    TempDir temp;
    const ProgramRunResult run = RunProgram(Options(temp, {"--log", temp / "run.log"}));
    const std::string log = ReadFile(temp / "run.log");
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(run.boxes.empty()) << run.stderrText;
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"bytes=" + std::to_string(HALF) + "- \"v1\""}) << log;
    const std::string path = InstallerPathUnder(temp.Path());
    EXPECT_EQ(WaitForStartMarker(path), "args=0\n");
    EXPECT_TRUE(StartedBytes(path) == m_release.bytes);
    EXPECT_NE(log.find("resuming from 1.5 MB kept by an earlier run (" + std::to_string(HALF) + " bytes)"),
              std::string::npos)
        << log;
    const std::int64_t size = static_cast<std::int64_t>(m_release.bytes.size());
    const std::vector<std::string> labels = TracedLines(run.stderrText, "SIZELABEL");
    ASSERT_FALSE(labels.empty()) << run.stderrText;
    EXPECT_EQ(labels[0], std::string(FormatSizeLabel(HALF, size).utf8_str())) << run.stderrText;
    const std::vector<std::string> status = TracedLines(run.stderrText, "STATUSLINE");
    ASSERT_FALSE(status.empty()) << run.stderrText;
    EXPECT_EQ(status[0], "Resuming from 1.5 MB");
    EXPECT_FALSE(FileExists(PartPath())) << "a part of an installed release stays kept";
}

// A next run whose lookup names another release downloads it from its first
// byte and removes the part of the old one.
TEST_F(KeptPartRuns, ANextRunOfAnotherReleaseStartsFromZeroAndRemovesTheOldPart)
{
    CloseTheWindowHalfway();
    if (HasFatalFailure())
        return;
    const Published other = Publish(m_files, "ReruruvDriver-2.1.exe", StampedInstaller(2 * HALF + 12345, 'b'));
    Server server(other, [&](Exchange& x, size_t from) { SendFrom(x, other.bytes, from); });
    TempDir temp;
    const ProgramRunResult run = RunProgram(Options(temp, {"--quiet", "--log", temp / "run.log"}));
    const std::string log = ReadFile(temp / "run.log");
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText << log;
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"-"}) << log;
    EXPECT_NE(log.find("removed the " + std::to_string(HALF) + " bytes an earlier run kept: of another release"),
              std::string::npos)
        << log;
    EXPECT_TRUE(StartedBytes(InstallerPathUnder(temp.Path())) == other.bytes);
    EXPECT_FALSE(FileExists(PartPath()));
}

// A kept part with one byte changed since (a disk's fault, or the user's):
// the whole file does not match its signature, so it is downloaded once more
// from its first byte, and that one starts.
TEST_F(KeptPartRuns, AKeptPartThatIsNoLongerTheStartIsDownloadedAgainFromZeroOnce)
{
    CloseTheWindowHalfway();
    if (HasFatalFailure())
        return;
    std::string changed = m_keptPart;
    changed[m_headerBytes + 1000] ^= 0x20;
    WriteFile(PartPath(), changed, 0600);
    Server server(m_release, [this](Exchange& x, size_t from) { SendFrom(x, m_release.bytes, from); });
    TempDir temp;
    const ProgramRunResult run = RunProgram(Options(temp, {"--quiet", "--log", temp / "run.log"}));
    const std::string log = ReadFile(temp / "run.log");
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText << log;
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"bytes=" + std::to_string(HALF) + "- \"v1\"", "-"})) << log;
    EXPECT_NE(log.find("does not match its signature: downloaded again from its first byte"), std::string::npos) << log;
    EXPECT_EQ(WaitForStartMarker(InstallerPathUnder(temp.Path())), "args=0\n");
    EXPECT_TRUE(StartedBytes(InstallerPathUnder(temp.Path())) == m_release.bytes);
    EXPECT_FALSE(FileExists(PartPath()));
}

} // namespace
