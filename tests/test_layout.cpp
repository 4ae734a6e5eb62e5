// One download for many PCs: the real program lays the verified release out
// in a folder (--layout) and installs from it (--source), in quiet runs,
// against an update server on loopback that is down, has a newer release,
// or the same one; a folder whose release expired or whose file changed is
// not used.
#include "app/ExitCodes.h"
#include "support/Scenario.h"
#include "support/Signing.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Published
{
    std::string bytes, signature, url, version;
};

// A driver installer of some weight (three transfer blocks and a bit).
std::string Installer(const std::string& version)
{
    return SelfCopyingInstallerScript() + "exit 0\n" + std::string(3 * 524288 + 777, version.back());
}

struct LayoutRun
{
    ProgramRunResult program;
    std::string log;
    std::vector<std::string> requests; // "GET /path", as the server saw them
};

class Layouts : public testing::Test
{
protected:
    void SetUp() override { m_release = Publish("2.0"); }

    Published Publish(const std::string& version)
    {
        const std::string name = "ReruruvDriver.exe";
        TempDir& dir = *m_published.emplace_back(std::make_unique<TempDir>());
        WriteFile(dir / name, Installer(version));
        return {ReadFile(dir / name), SignRelease(dir / name, ReleaseComment(dir / name, "release", version)),
                UpdateServerUrl("/files/" + name), version};
    }

    // A quiet run with its log; served: the release the server names, or
    // none for a server that is down.
    LayoutRun Run(std::vector<std::string> args, const Published* served, bool device = true)
    {
        std::unique_ptr<LoopbackServer> server;
        if (served)
            server = std::make_unique<LoopbackServer>(
                [served](Exchange& x) {
                    if (x.Path() == "/onlineinstaller_list")
                        x.Send(HttpAnswer(200, RERURUV_ID));
                    else if (x.Path().rfind("/?", 0) == 0)
                        x.Send(HttpAnswer(200, LookupAnswer(served->url, served->signature)));
                    else
                        x.Send(HttpAnswer(200, served->bytes));
                },
                UPDATE_SERVER_PORT);
        ProgramRunOptions options;
        options.tempDir = m_temp.Path();
        if (device)
            options.usbDevices = {ReruruvDevice()};
        args.insert(args.begin(), {"--quiet", "--log", m_temp / "run.log"});
        options.args = args;
        options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
        LayoutRun run;
        run.program = RunProgram(options);
        run.log = ReadFile(m_temp / "run.log");
        std::remove((m_temp / "run.log").c_str());
        if (server)
            for (const std::string& line : server->RequestLines())
                run.requests.push_back(line.substr(0, line.rfind(' ')));
        return run;
    }

    // The folder an administrator lays the release out in, no Reruruv
    // attached to the PC that does it.
    void LayOut()
    {
        const LayoutRun run = Run({"--layout", m_share.Path()}, &m_release, false);
        ASSERT_EQ(run.program.exitStatus, 0) << run.program.stderrText << run.log;
        EXPECT_NE(run.log.find("exit status 0 (layout written)"), std::string::npos) << run.log;
        EXPECT_EQ(run.requests, (std::vector<std::string>{"GET /onlineinstaller_list",
                                                          "GET " + run.requests.at(1).substr(4),
                                                          "GET /files/ReruruvDriver.exe"}));
        EXPECT_TRUE(ReadFile(m_share / "ReruruvDriver.exe") == m_release.bytes);
        EXPECT_EQ(ReadFile(m_share / "ReruruvDriver.exe.minisig"), MinisigText(m_release.signature));
        EXPECT_EQ(ReadFile(m_share / "devices.txt"), RERURUV_ID);
        // Laid out, not installed: nothing of the run is left.
        EXPECT_TRUE(RunDirectoriesIn(UserDirectoryUnder(m_temp.Path())).empty());
    }

    std::string Installed() const { return StartedBytes(InstallerPathUnder(m_temp.Path())); }
    std::string Marker() const { return WaitForStartMarker(InstallerPathUnder(m_temp.Path())); }
    // A started installer's directory stays until the next run: the next
    // run of a test must not find it.
    void ForgetTheRun() const
    {
        for (const std::string& run : RunDirectoriesIn(UserDirectoryUnder(m_temp.Path())))
            RunCommand({"rm", "-rf", run});
    }

    std::vector<std::unique_ptr<TempDir>> m_published;
    TempDir m_temp, m_share;
    Published m_release;
};

TEST_F(Layouts, ALayoutInstallsWithTheServerDownAndNoDownload)
{
    LayOut();
    if (HasFatalFailure())
        return;
    // Nothing listens where the update server should be: its device list
    // comes from the folder too.
    const LayoutRun run = Run({"--source", m_share.Path()}, nullptr);
    EXPECT_EQ(run.program.exitStatus, 0) << run.program.stderrText << run.log;
    EXPECT_EQ(Marker(), "args=0\n");
    EXPECT_TRUE(Installed() == m_release.bytes);
    for (const std::string& line :
         {"no device list from the update server: the one in " + m_share.Path() + " stands in",
          "taken from " + m_share.Path() + ": ReruruvDriver.exe, release 2.0, the update server named none",
          "installer taken from " + m_share.Path() + "/ReruruvDriver.exe: " + std::to_string(m_release.bytes.size()) +
              " bytes, its signature matches",
          std::string("exit status 0 (installer exited)")})
        EXPECT_NE(run.log.find(line), std::string::npos) << line << "\n" << run.log;
    EXPECT_EQ(run.log.find("GET " + m_release.url), std::string::npos) << run.log;
}

TEST_F(Layouts, ANewerReleaseOnTheServerIsDownloaded)
{
    LayOut();
    if (HasFatalFailure())
        return;
    const Published newer = Publish("2.1");
    const LayoutRun run = Run({"--source", m_share.Path()}, &newer);
    EXPECT_EQ(run.program.exitStatus, 0) << run.program.stderrText << run.log;
    EXPECT_EQ(Marker(), "args=0\n");
    EXPECT_TRUE(Installed() == newer.bytes);
    EXPECT_EQ(run.requests.back(), "GET /files/ReruruvDriver.exe");
    EXPECT_NE(run.log.find("not taken from " + m_share.Path() + ": the update server's release 2.1 is newer than its 2.0"),
              std::string::npos)
        << run.log;
}

// What the folder holds must pass the checks a download passes: an expired
// signature or a file that is no longer the one signed is not used (the log
// says why), and the server's release is downloaded instead.
TEST_F(Layouts, AnExpiredOrChangedLayoutIsNotUsed)
{
    LayOut();
    if (HasFatalFailure())
        return;
    const std::string installer = m_share / "ReruruvDriver.exe";
    const std::string signature = installer + ".minisig";
    const std::string laidOut = ReadFile(installer), signed_ = ReadFile(signature);
    struct Row
    {
        const char* name;
        std::function<void()> change;
        std::string why;
    };
    const Row rows[] = {
        {"expired",
         [&] {
             TempDir dir;
             WriteFile(dir / "ReruruvDriver.exe", laidOut);
             const std::string comment = ReleaseComment(dir / "ReruruvDriver.exe") + " expires=2020-01-01T00:00:00Z";
             WriteFile(signature, MinisigText(SignRelease(dir / "ReruruvDriver.exe", comment)));
         },
         "not taken from " + m_share.Path() + ": no release there passes the checks (ReruruvDriver.exe.minisig expired)"},
        {"a byte changed",
         [&] {
             std::string changed = laidOut;
             changed[changed.size() - 1000] ^= 1;
             WriteFile(installer, changed);
         },
         "not taken from " + installer + ": its signature does not match it; downloaded instead"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(installer, laidOut);
        WriteFile(signature, signed_);
        row.change();
        ForgetTheRun();
        const LayoutRun run = Run({"--source", m_share.Path()}, &m_release);
        EXPECT_EQ(run.program.exitStatus, 0) << run.program.stderrText << run.log;
        EXPECT_NE(run.log.find(row.why), std::string::npos) << run.log;
        EXPECT_EQ(run.requests.back(), "GET /files/ReruruvDriver.exe");
        EXPECT_EQ(Marker(), "args=0\n");
        EXPECT_TRUE(Installed() == m_release.bytes);
    }
}

TEST_F(Layouts, AFolderThatCannotBeWrittenEndsWithItsCode)
{
    WriteFile(m_temp / "a-file", "not a directory");
    const LayoutRun run = Run({"--layout", m_temp / "a-file/share"}, &m_release, false);
    EXPECT_EQ(run.program.exitStatus, EXIT_LAYOUT_NOT_WRITTEN) << run.program.stderrText << run.log;
    EXPECT_NE(run.log.find("layout not written: the layout's folder could not be written, make " + m_temp.Path() +
                           "/a-file/share"),
              std::string::npos)
        << run.log;
}

} // namespace
