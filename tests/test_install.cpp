// The installer file on POSIX: the private per-user directory fails closed,
// nothing follows a link, and the file checked is the one held and started.
#include "install/Completion.h"
#include "install/InstallerFile.h"
#include "support/Processes.h"
#include "support/Scenario.h"
#include "support/Signing.h"
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string UserDirUnder(const TempDir& temp)
{
    return temp / ("OnlineInstaller-" + std::to_string(getuid()));
}

wxString Wx(const std::string& path)
{
    return wxString(path.c_str(), *wxConvFileName);
}

std::string ReadThrough(const InstallerFile& file)
{
    std::string bytes;
    EXPECT_TRUE(file.ReadAll([&bytes](const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), size);
    }));
    return bytes;
}

// A per-user directory somebody else could have prepared: each must leave the
// program without a directory, and what the link points to untouched.
struct HostileDir
{
    const char* name;
    std::function<void(const TempDir& temp, const std::string& dir, const std::string& elsewhere)> make;
    bool needsRoot;
};

const HostileDir HOSTILE[] = {
    {"a link to a directory of ours",
     [](const TempDir&, const std::string& dir, const std::string& elsewhere) {
         ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
     },
     false},
    {"group-writable",
     [](const TempDir&, const std::string& dir, const std::string&) {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
     },
     false},
    {"writable by all",
     [](const TempDir&, const std::string& dir, const std::string&) {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
     },
     false},
    {"a plain file",
     [](const TempDir&, const std::string& dir, const std::string&) { WriteFile(dir, "not a directory"); }, false},
    {"owned by another user",
     [](const TempDir&, const std::string& dir, const std::string&) {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
     },
     true},
};

TEST(PrivateDirectory, AHostilePerUserDirectoryGivesNoInstallerFile)
{
    for (const HostileDir& row : HOSTILE) {
        if (row.needsRoot && geteuid() != 0)
            continue;
        TempDir temp;
        TempDir elsewhere;
        WriteFile(elsewhere / "online.exe", "theirs");
        row.make(temp, UserDirUnder(temp), elsewhere.Path());
        EXPECT_EQ(InstallerFile::Prepare(Wx(temp.Path())), nullptr) << row.name;
        EXPECT_EQ(ReadFile(elsewhere / "online.exe"), "theirs") << row.name << ": followed the link";
    }
}

TEST(PrivateDirectory, NoTemporaryDirectoryGivesNoInstallerFile)
{
    TempDir temp;
    EXPECT_EQ(InstallerFile::Prepare(Wx(temp / "missing")), nullptr);
}

TEST(PrivateDirectory, IsMadeOwnerOnlyAndStaleLinksAreRemovedNotFollowed)
{
    TempDir temp;
    TempDir elsewhere;
    const std::string dir = UserDirUnder(temp);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteFile(elsewhere / "target", "theirs");
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (dir + "/online.exe").c_str()), 0);

    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->Path().fn_str()), dir + "/online.exe");
    struct stat info;
    EXPECT_NE(lstat((dir + "/online.exe").c_str(), &info), 0) << "the stale link is gone";
    EXPECT_EQ(ReadFile(elsewhere / "target"), "theirs");

    // A link planted after the removal is refused, not written through.
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (dir + "/online.exe").c_str()), 0);
    EXPECT_FALSE(file->Create());
    EXPECT_EQ(ReadFile(elsewhere / "target"), "theirs");

    TempDir fresh;
    std::unique_ptr<InstallerFile> made = InstallerFile::Prepare(Wx(fresh.Path()));
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(lstat(UserDirUnder(fresh).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(HeldFile, ChecksReadTheFileWrittenEvenWhenTheNameChanges)
{
    TempDir temp;
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Create());
    EXPECT_FALSE(file->Create()) << "created once";
    ASSERT_TRUE(file->Write("genuine", 7));
    DigestBuilder written;
    written.Update("genuine", 7);
    ASSERT_TRUE(file->FinishWriting(written.Finish()));
    EXPECT_FALSE(file->Write("more", 4)) << "read-only once finished";
    DigestBuilder genuine;
    genuine.Update("genuine", 7);
    EXPECT_EQ(file->Digest(), genuine.Finish());

    const std::string path(file->Path().fn_str());
    WriteFile(path + ".new", "swapped in");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(file->Size(), 7);
    EXPECT_EQ(ReadThrough(*file), "genuine");
}

TEST(HeldFile, AFileSwappedBeforeWritingEndsIsRefused)
{
    TempDir temp;
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Create());
    ASSERT_TRUE(file->Write("genuine", 7));
    const std::string path(file->Path().fn_str());
    WriteFile(path + ".new", "swapped in");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    DigestBuilder written;
    EXPECT_FALSE(file->FinishWriting(written.Finish()));
    EXPECT_FALSE(file->Digest().has_value());
}

// Completion through the held file: started with no arguments, from its own
// directory, owner-only; refused and removed when the signature does not fit.
TEST(HeldFile, CompletionStartsOnlyTheVerifiedFileFromItsDirectory)
{
    // A descriptor of this process that is not close-on-exec, as a library
    // might leave one: the installer must not get it.
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int stray = fcntl(devNull, F_DUPFD, 100);
    close(devNull);
    ASSERT_GE(stray, 100);
    const std::string script = "#!/bin/sh\necho \"args=$# cwd=$(pwd) stray=$([ -e /proc/$$/fd/" +
                               std::to_string(stray) + " ] && echo held || echo none)\" > \"$0.started\"\n";
    struct Case
    {
        const char* name;
        std::string signedBytes;
        InstallerOutcome outcome;
    } cases[] = {
        {"signed", script, InstallerOutcome::STARTED},
        {"signature of another file", script + "#", InstallerOutcome::NOT_VERIFIED},
    };
    for (const Case& c : cases) {
        TempDir temp;
        std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->Create());
        ASSERT_TRUE(file->Write(script.data(), script.size()));
        DigestBuilder written;
        written.Update(script.data(), script.size());
        ASSERT_TRUE(file->FinishWriting(written.Finish()));
        WriteFile(temp / "ReruruvDriver.exe", c.signedBytes);
        VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
        release.size = static_cast<std::int64_t>(script.size());

        EXPECT_EQ(CompleteDownload(*file, release.size, release), c.outcome) << c.name;
        const std::string path(file->Path().fn_str());
        const std::string dir(file->Directory().fn_str());
        if (c.outcome == InstallerOutcome::STARTED) {
            EXPECT_EQ(WaitForStartMarker(path), "args=0 cwd=" + dir + " stray=none\n") << c.name;
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
        } else {
            EXPECT_FALSE(FileExists(path)) << c.name;
        }
    }
    close(stray);
}

// The real program with a hostile TMPDIR: no download, the "could not be
// started" warning, status 0.
TEST(PrivateDirectory, TheProgramDownloadsNothingWithoutOne)
{
    TempDir files;
    const ServedRelease release(files);
    for (const HostileDir& row : HOSTILE) {
        if (row.needsRoot && geteuid() != 0)
            continue;
        TempDir temp;
        TempDir elsewhere;
        row.make(temp, UserDirUnder(temp), elsewhere.Path());
        LoopbackServer server(
            [&release](Exchange& x) {
                if (x.Path() == "/onlineinstaller_list")
                    x.Send(HttpAnswer(200, RERURUV_ID));
                else if (x.Path().rfind("/?", 0) == 0)
                    x.Send(HttpAnswer(200, LookupAnswer(release.url, release.signature)));
                else
                    x.Send(HttpAnswer(200, release.installer));
            },
            UPDATE_SERVER_PORT);
        ProgramRunOptions options;
        options.tempDir = temp.Path();
        options.usbDevices = {ReruruvDevice()};
        const ProgramRunResult run = RunProgram(options);
        EXPECT_EQ(run.exitStatus, 0) << row.name << run.stderrText;
        ASSERT_EQ(run.boxes.size(), 1u) << row.name << run.stderrText;
        EXPECT_EQ(run.boxes[0].caption + "|" + run.boxes[0].text, BoxText(msg::WARNING, msg::NOT_STARTED))
            << row.name;
        for (const std::string& line : server.RequestLines())
            EXPECT_EQ(line.find("/files/"), std::string::npos) << row.name << ": downloaded " << line;
        EXPECT_FALSE(FileExists(elsewhere / "online.exe")) << row.name;
    }
}

// Another local user for one test, and the processes the test starts as that
// user: when the test ends, however it ends, they are killed and the user is
// removed.
class OtherUser
{
public:
    OtherUser() : m_name("oi-attacker-" + std::to_string(getpid()))
    {
        if (RunCommand({"useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                        m_name}) != 0)
            return;
        m_made = true;
        if (const passwd* entry = getpwnam(m_name.c_str())) {
            m_uid = entry->pw_uid;
            m_gid = entry->pw_gid;
        }
    }
    ~OtherUser()
    {
        for (pid_t group : m_groups) {
            kill(-group, SIGKILL);
            waitpid(group, nullptr, 0);
        }
        // userdel refuses while a process of the user is still being reaped.
        for (int attempt = 0; m_made && attempt < 50; ++attempt) {
            if (RunCommand({"userdel", m_name}) == 0)
                break;
            std::this_thread::sleep_for(100ms);
        }
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool Exists() const { return m_made && m_uid != 0; }
    // Runs a shell script as this user, in a process group of its own.
    bool Start(const std::string& script)
    {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_uid),
                                         "--regid=" + std::to_string(m_gid), "--clear-groups", "--",
                                         "/bin/sh", "-c", script};
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const bool started = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ) == 0;
        posix_spawnattr_destroy(&attributes);
        if (started)
            m_groups.push_back(pid);
        return started;
    }

private:
    std::string m_name;
    bool m_made = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<pid_t> m_groups;
};

bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 100 && !FileExists(path); ++i)
        std::this_thread::sleep_for(50ms);
    return FileExists(path);
}

// A TMPDIR that every local user may write to, without the sticky bit: another
// user renames the per-user directory away as soon as it appears and puts a
// directory of the same name with an online.exe of theirs in its place. The
// program must start the file it verified, in the directory it holds, or
// refuse; never theirs.
TEST(PrivateDirectory, ARenamedDirectoryCannotSwapTheInstallerStarted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the attacker is a second local user that this test makes and removes";
    TempDir outer;
    const std::string shared = outer / "shared";
    ASSERT_EQ(chmod(outer.Path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0) << "world-writable, no sticky bit";
    OtherUser attacker;
    ASSERT_TRUE(attacker.Exists()) << "useradd could not make the attacker's user";

    const std::string dir = shared + "/OnlineInstaller-" + std::to_string(getuid());
    const std::string renamed = shared + "/renamed";
    const std::string impostorRan = shared + "/impostor-ran";
    const std::string swapped = shared + "/swapped";
    const std::string script = "T='" + shared + "'; D='" + dir + "'\n"
                               "touch \"$T/ready\" || exit 1\n"
                               "until [ -d \"$D\" ]; do :; done\n"
                               "mv \"$D\" \"$T/renamed\" && mkdir \"$D\" &&\n"
                               "printf '#!/bin/sh\\necho impostor > %s/impostor-ran\\n' \"$T\" > \"$D/online.exe\" &&\n"
                               "chmod 755 \"$D/online.exe\" && touch \"$T/swapped\"\n";
    ASSERT_TRUE(attacker.Start(script));
    ASSERT_TRUE(WaitForFile(shared + "/ready")) << "the other user cannot write to " << shared;

    TempDir files;
    const ServedRelease release(files);
    // The installer leaves the server only once the swap is done, so the
    // program reaches its launch with the impostor in place.
    LoopbackServer server(
        [&](Exchange& x) {
            if (x.Path() == "/onlineinstaller_list") {
                x.Send(HttpAnswer(200, RERURUV_ID));
            } else if (x.Path().rfind("/?", 0) == 0) {
                x.Send(HttpAnswer(200, LookupAnswer(release.url, release.signature)));
            } else {
                WaitForFile(swapped);
                x.Send(HttpAnswer(200, release.installer));
            }
        },
        UPDATE_SERVER_PORT);
    ProgramRunOptions options;
    options.tempDir = shared;
    options.usbDevices = {ReruruvDevice()};
    const ProgramRunResult run = RunProgram(options);
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    ASSERT_TRUE(FileExists(swapped)) << "the attacker did not get to swap the directory";

    if (run.boxes.empty()) {
        // The genuine file, in the directory the program made and holds.
        EXPECT_EQ(WaitForStartMarker(renamed + "/online.exe"), "args=0\n") << "the verified installer did not start";
    } else {
        // Renamed before the program held it: refusing is safe too.
        ASSERT_EQ(run.boxes.size(), 1u) << run.stderrText;
        EXPECT_EQ(run.boxes[0].caption + "|" + run.boxes[0].text, BoxText(msg::WARNING, msg::NOT_STARTED));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(FileExists(impostorRan)) << "the program started the other user's online.exe";
}

} // namespace
