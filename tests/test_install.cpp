// The installer file on POSIX: a per-user directory somebody else made or
// could steer is never used and blocks nothing, each run has a directory of
// its own, only directories runs made are ever removed, nothing follows a
// link, and the file checked is the one held and started.
#include "install/Completion.h"
#include "install/InstallerFile.h"
#include "install/KeptPart.h"
#include "install/PartStore.h"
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
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string UserDirUnder(const TempDir& temp)
{
    return UserDirectoryUnder(temp.Path());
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

// A variable of the test process's own environment, set for one scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A per-user directory somebody else could have prepared: each must leave the
// program a directory of its own beside it, and that and what the link points
// to untouched.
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

// The modes of a TMPDIR that the per-user directory could be in: the
// test's own, and one shared by every local user as /tmp is.
const mode_t TEMP_MODES[] = {0700, 01777};

std::string ModeName(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

void ExpectADirectoryOfItsOwn(const HostileDir& row, mode_t tempMode)
{
    const std::string name = std::string(row.name) + " in a " + ModeName(tempMode) + " TMPDIR";
    TempDir temp;
    TempDir elsewhere;
    ASSERT_EQ(chmod(temp.Path().c_str(), tempMode), 0);
    WriteFile(elsewhere / "online.exe", "theirs");
    const std::string user = UserDirUnder(temp);
    row.make(temp, user, elsewhere.Path());
    struct stat before;
    ASSERT_EQ(lstat(user.c_str(), &before), 0) << name;

    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(file, nullptr) << name;
    const std::vector<std::string> own = OwnRunDirectoriesIn(temp.Path());
    ASSERT_EQ(own.size(), 1u) << name;
    EXPECT_EQ(std::string(file->Directory().fn_str()), own[0]) << name;
    struct stat info;
    ASSERT_EQ(lstat(own[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << name;
    EXPECT_EQ(info.st_uid, getuid()) << name;
    ASSERT_TRUE(file->Create().Ok()) << name;
    ASSERT_TRUE(file->Write("ours", 4).Ok()) << name;
    EXPECT_EQ(ReadFile(own[0] + "/online.exe"), "ours") << name;

    struct stat after;
    ASSERT_EQ(lstat(user.c_str(), &after), 0) << name;
    EXPECT_EQ(after.st_mode, before.st_mode) << name;
    EXPECT_EQ(after.st_uid, before.st_uid) << name;
    EXPECT_EQ(ReadFile(elsewhere / "online.exe"), "theirs") << name << ": followed the link";
    // The next run removes this one's once it is over, and only that.
    file.reset();
    std::unique_ptr<InstallerFile> next = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(next, nullptr) << name;
    EXPECT_EQ(OwnRunDirectoriesIn(temp.Path()), std::vector<std::string>{std::string(next->Directory().fn_str())})
        << name;
    EXPECT_EQ(ReadFile(elsewhere / "online.exe"), "theirs") << name;
}

TEST(PrivateDirectory, AHostilePerUserDirectoryBlocksNothing)
{
    for (const mode_t mode : TEMP_MODES)
        for (const HostileDir& row : HOSTILE)
            if (!row.needsRoot)
                ExpectADirectoryOfItsOwn(row, mode);
}

// Where others may rename what is in TMPDIR, nothing there is used: the
// runtime directory, else the cache directory, each checked as TMPDIR is.
TEST(PrivateDirectory, AnUnsafeTemporaryDirectoryIsNotUsedAtAll)
{
    TempDir outer;
    const std::string shared = outer / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    TempDir runtime;
    TempDir home;
    const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.Path());
    const ScopedVariable cacheVariable("XDG_CACHE_HOME", home / "cache");
    {
        std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(shared));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(OwnRunDirectoriesIn(runtime.Path()), std::vector<std::string>{std::string(file->Directory().fn_str())});
        EXPECT_FALSE(FileExists(UserDirectoryUnder(shared))) << "made in a TMPDIR that others may steer";
    }
    // Nor a runtime directory others may write to: the cache directory,
    // made as the user's own when missing.
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0777), 0);
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(shared));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(OwnRunDirectoriesIn(home / "cache"), std::vector<std::string>{std::string(file->Directory().fn_str())});
    struct stat info;
    ASSERT_EQ(stat((home / "cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(OwnRunDirectoriesIn(runtime.Path()).size(), 1u) << "the earlier run's, which only a safe one would clear";
}

TEST(PrivateDirectory, NoSafeDirectoryAnywhereGivesNoInstallerFile)
{
    TempDir temp;
    const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", temp / "missing");
    WriteFile(temp / "not-a-directory", "");
    const ScopedVariable cacheVariable("XDG_CACHE_HOME", temp / "not-a-directory");
    EXPECT_EQ(InstallerFile::Prepare(Wx(temp / "missing")), nullptr);
}

TEST(PrivateDirectory, IsMadeOwnerOnlyAndStaleLinksAreLeftAndNotFollowed)
{
    TempDir temp;
    TempDir elsewhere;
    const std::string dir = UserDirUnder(temp);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    WriteFile(elsewhere / "target", "theirs");
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (dir + "/online.exe").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (dir + "/run-0123456789abcdef").c_str()), 0);

    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(file, nullptr);
    const std::string run(file->Directory().fn_str());
    EXPECT_EQ(run.rfind(dir + "/run-", 0), 0u) << run;
    EXPECT_EQ(std::string(file->Path().fn_str()), run + "/online.exe");
    // No run made them: they are not the clean-up's to remove.
    struct stat link;
    EXPECT_EQ(lstat((dir + "/online.exe").c_str(), &link), 0);
    EXPECT_EQ(lstat((dir + "/run-0123456789abcdef").c_str(), &link), 0);
    EXPECT_EQ(ReadFile(elsewhere / "target"), "theirs");

    // A link planted after the removal is refused, not written through.
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (run + "/online.exe").c_str()), 0);
    EXPECT_EQ(file->Create().error, EEXIST);
    EXPECT_EQ(ReadFile(elsewhere / "target"), "theirs");

    TempDir fresh;
    std::unique_ptr<InstallerFile> made = InstallerFile::Prepare(Wx(fresh.Path()));
    ASSERT_NE(made, nullptr);
    // A umask that takes the owner's bits leaves the run's directory as it is.
    const mode_t umaskBefore = umask(0277);
    std::unique_ptr<InstallerFile> masked = InstallerFile::Prepare(Wx(fresh.Path()));
    umask(umaskBefore);
    ASSERT_NE(masked, nullptr);
    for (const wxString& path : {Wx(UserDirUnder(fresh)), made->Directory(), masked->Directory()}) {
        struct stat info;
        ASSERT_EQ(lstat(path.fn_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    EXPECT_TRUE(masked->Create().Ok());
}

TEST(HeldFile, ChecksReadTheFileWrittenEvenWhenTheNameChanges)
{
    TempDir temp;
    std::unique_ptr<InstallerFile> file = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Create().Ok());
    EXPECT_FALSE(file->Create().Ok()) << "created once";
    ASSERT_TRUE(file->Write("genuine", 7).Ok());
    ASSERT_TRUE(file->FinishWriting());
    EXPECT_FALSE(file->Write("more", 4).Ok()) << "read-only once finished";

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
    ASSERT_TRUE(file->Create().Ok());
    ASSERT_TRUE(file->Write("genuine", 7).Ok());
    const std::string path(file->Path().fn_str());
    WriteFile(path + ".new", "swapped in");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_FALSE(file->FinishWriting());
    EXPECT_FALSE(file->Launch().Ok()) << "nothing is held to start";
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
    const std::string script = "#!/bin/sh\n" + WriteStartMarker("\"args=$# cwd=$(pwd) stray=$([ -e /proc/$$/fd/" +
                                                                 std::to_string(stray) + " ] && echo held || echo none)\"");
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
        ASSERT_TRUE(file->Create().Ok());
        ASSERT_TRUE(file->Write(script.data(), script.size()).Ok());
        DigestBuilder written;
        written.Update(script.data(), script.size());
        ASSERT_TRUE(file->FinishWriting());
        WriteFile(temp / "ReruruvDriver.exe", c.signedBytes);
        VerifiedRelease release = VerifiedReleaseOf(temp / "ReruruvDriver.exe");
        release.size = static_cast<std::int64_t>(script.size());

        EXPECT_EQ(CompleteDownload(*file, written.Finish(), release).outcome, c.outcome) << c.name;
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

// A copy of a program that runs until it is killed, started from a
// directory as an installer would be.
class RunningInstaller
{
public:
    explicit RunningInstaller(const std::string& path)
    {
        WriteFile(path, ReadFile("/bin/sleep"), 0700);
        std::string file = path;
        std::string seconds = "60";
        char* argv[] = {file.data(), seconds.data(), nullptr};
        // Returns once the program runs: glibc's posix_spawn waits for the exec.
        if (posix_spawn(&m_pid, file.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = 0;
    }
    ~RunningInstaller() { Stop(); }
    RunningInstaller(const RunningInstaller&) = delete;
    RunningInstaller& operator=(const RunningInstaller&) = delete;
    bool Runs() const { return m_pid != 0; }
    void Stop()
    {
        if (m_pid) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

std::vector<std::string> Sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The directory of a run that has ended, as it left it.
std::string EndedRunUnder(const TempDir& temp)
{
    std::unique_ptr<InstallerFile> run = InstallerFile::Prepare(Wx(temp.Path()));
    EXPECT_NE(run, nullptr);
    return run ? std::string(run->Directory().fn_str()) : temp / "(no run)";
}

// Each run removes what ended runs left, depth-first and never through a
// link, and leaves the directory of a run that goes on (its lock) and of an
// installer that still runs, and anything no run made.
TEST(RunDirectory, EarlierRunsAreRemovedOnceNothingUsesThem)
{
    TempDir temp;
    TempDir elsewhere;
    WriteFile(elsewhere / "theirs", "theirs");
    const std::string user = UserDirUnder(temp);

    // A run that goes on: it holds its directory while it writes.
    std::unique_ptr<InstallerFile> goingOn = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(goingOn, nullptr);
    ASSERT_TRUE(goingOn->Create().Ok());
    ASSERT_TRUE(goingOn->Write("going ", 6).Ok());
    const std::string goingOnDir(goingOn->Directory().fn_str());

    // An ended run, with what its installer left beside itself: a read-only
    // directory and links out of it.
    const std::string ended = EndedRunUnder(temp);
    WriteFile(ended + "/online.exe", "ended", 0700);
    WriteFile(ended + "/online.exe.started", "args=0\n");
    ASSERT_EQ(mkdir((ended + "/left").c_str(), 0700), 0);
    WriteFile(ended + "/left/setup.log", "log");
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (ended + "/left/out").c_str()), 0);
    ASSERT_EQ(symlink((elsewhere / "theirs").c_str(), (ended + "/out").c_str()), 0);
    ASSERT_EQ(chmod((ended + "/left").c_str(), 0500), 0);
    // An ended run whose installer still runs from its directory.
    const std::string stillRunning = EndedRunUnder(temp);
    RunningInstaller installer(stillRunning + "/online.exe");
    ASSERT_TRUE(installer.Runs());
    // Directories of the user's that no run made, one with a run's marker
    // copied from another: a rename or a copy does not make one a run's.
    const std::string renamed = user + "/run-00000000000000e3";
    ASSERT_EQ(mkdir(renamed.c_str(), 0700), 0);
    WriteFile(renamed + "/notes.txt", "the user's notes");
    const std::string copied = user + "/run-00000000000000e4";
    ASSERT_EQ(mkdir(copied.c_str(), 0700), 0);
    WriteFile(copied + "/.OnlineInstaller-run", ReadFile(ended + "/.OnlineInstaller-run"), 0600);
    WriteFile(copied + "/sources.c", "int main(void) {}");

    std::unique_ptr<InstallerFile> next = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(next, nullptr);
    const std::string nextDir(next->Directory().fn_str());
    EXPECT_EQ(RunDirectoriesIn(user), Sorted({goingOnDir, nextDir, stillRunning, renamed, copied}));
    EXPECT_TRUE(FileExists(stillRunning + "/online.exe"));
    EXPECT_EQ(ReadFile(elsewhere / "theirs"), "theirs");
    EXPECT_EQ(ReadFile(renamed + "/notes.txt"), "the user's notes");
    EXPECT_EQ(ReadFile(copied + "/sources.c"), "int main(void) {}");
    EXPECT_NE(goingOnDir, nextDir);
    // The run that goes on finishes its file undisturbed.
    ASSERT_TRUE(goingOn->Write("on", 2).Ok());
    EXPECT_TRUE(goingOn->FinishWriting());
    EXPECT_EQ(ReadFile(goingOnDir + "/online.exe"), "going on");

    // Once the runs and the installer have ended, the next run finds only its own.
    installer.Stop();
    goingOn.reset();
    next.reset();
    std::unique_ptr<InstallerFile> last = InstallerFile::Prepare(Wx(temp.Path()));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(RunDirectoriesIn(user), Sorted({std::string(last->Directory().fn_str()), renamed, copied}));
    EXPECT_EQ(ReadFile(elsewhere / "theirs"), "theirs");
    // A file that was not started goes with its directory, marker and all.
    last->Remove();
    EXPECT_EQ(RunDirectoriesIn(user), Sorted({renamed, copied}));
}

// A double start: two runs 1.5 s apart, both downloading from a slow server
// at the same time. Each must start the installer it verified.
TEST(RunDirectory, TwoRunsAtOnceBothStartTheirVerifiedInstaller)
{
    TempDir files;
    TempDir temp;
    const ServedRelease release(files, TestInstallerScript() + "exit 0\n" + std::string(300000, 'w'));
    std::atomic<int> downloading{0};
    std::atomic<int> mostAtOnce{0};
    // 300 kB in 3 s; under load the last piece waits up to 2 s more for the
    // other run's download to begin (less than the time-out).
    const auto download = [&](Exchange& x) {
        const int now = ++downloading;
        for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        const std::string& bytes = release.installer;
        if (x.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n")) {
            for (size_t at = 0; at < bytes.size(); at += 10000) {
                for (int i = 0; at + 10000 >= bytes.size() && mostAtOnce < 2 && i < 20; ++i)
                    x.Stall(100ms);
                if (!x.Send(bytes.substr(at, 10000)))
                    break;
                x.Stall(100ms);
            }
        }
        --downloading;
    };
    LoopbackServer server(ServeReleaseWith(release, download), UPDATE_SERVER_PORT, LoopbackServer::Connections::AT_ONCE);
    ProgramRunOptions options;
    options.tempDir = temp.Path();
    options.usbDevices = {ReruruvDevice()};
    ProgramRunResult first;
    std::thread firstRun([&] { first = RunProgram(options); });
    std::this_thread::sleep_for(1500ms);
    const ProgramRunResult second = RunProgram(options);
    firstRun.join();

    EXPECT_EQ(mostAtOnce, 2) << "the two downloads did not overlap";
    for (const ProgramRunResult* run : std::initializer_list<const ProgramRunResult*>{&first, &second}) {
        EXPECT_EQ(run->exitStatus, 0) << run->stderrText;
        EXPECT_TRUE(run->boxes.empty()) << run->stderrText;
    }
    const std::vector<std::string> runs = RunDirectoriesIn(UserDirUnder(temp));
    ASSERT_EQ(runs.size(), 2u);
    for (const std::string& run : runs) {
        EXPECT_EQ(WaitForStartMarker(run + "/online.exe"), "args=0\n") << run;
        EXPECT_TRUE(ReadFile(run + "/online.exe") == release.installer) << run;
    }
}

// The real program with a hostile per-user directory in a TMPDIR that every
// user shares: the verified installer starts from a directory of the run's
// own beside it, no box, status 0.
void ExpectProgramRunsInADirectoryOfItsOwn(const HostileDir& row, const ServedRelease& release)
{
    TempDir temp;
    TempDir elsewhere;
    ASSERT_EQ(chmod(temp.Path().c_str(), 01777), 0);
    row.make(temp, UserDirUnder(temp), elsewhere.Path());
    LoopbackServer server(
        ServeReleaseWith(release, [&release](Exchange& x) { x.Send(HttpAnswer(200, release.installer)); }),
        UPDATE_SERVER_PORT);
    ProgramRunOptions options;
    options.tempDir = temp.Path();
    options.usbDevices = {ReruruvDevice()};
    const ProgramRunResult run = RunProgram(options);
    EXPECT_EQ(run.exitStatus, 0) << row.name << run.stderrText;
    EXPECT_TRUE(run.boxes.empty()) << row.name << ": " << (run.boxes.empty() ? "" : run.boxes[0].text);
    const std::vector<std::string> own = OwnRunDirectoriesIn(temp.Path());
    ASSERT_EQ(own.size(), 1u) << row.name;
    EXPECT_EQ(WaitForStartMarker(own[0] + "/online.exe"), "args=0\n") << row.name;
    EXPECT_FALSE(FileExists(elsewhere / "online.exe")) << row.name;
}

TEST(PrivateDirectory, TheProgramRunsBesideAHostileOne)
{
    TempDir files;
    const ServedRelease release(files);
    for (const HostileDir& row : HOSTILE)
        if (!row.needsRoot)
            ExpectProgramRunsInADirectoryOfItsOwn(row, release);
}

// The rows only root can make, checked as the tests above check theirs:
// another user's OnlineInstaller-<uid>, made first, blocks no run.
TEST(PrivateDirectory, OneOfAnotherUserBlocksNothingEither)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only root can give the per-user directory to another user";
    TempDir files;
    const ServedRelease release(files);
    for (const HostileDir& row : HOSTILE) {
        if (row.needsRoot) {
            for (const mode_t mode : TEMP_MODES)
                ExpectADirectoryOfItsOwn(row, mode);
            ExpectProgramRunsInADirectoryOfItsOwn(row, release);
        }
    }
}

// A directory of the user's (a project: notes, sources) that another user
// renamed to OnlineInstaller-<uid>, which they can in a TMPDIR that all may
// write to without the sticky bit; in a sticky one only the user could have.
// Either way a quiet run installs and the project keeps every file: only a
// directory that a run made is removed.
TEST(PrivateDirectory, ADirectoryRenamedIntoPlaceKeepsItsFiles)
{
    TempDir files;
    const ServedRelease release(files);
    for (const mode_t mode : {mode_t(01777), mode_t(0777)}) {
        TempDir outer;
        const std::string shared = outer / "shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chmod(shared.c_str(), mode), 0);
        const std::string project = shared + "/vic-project";
        ASSERT_EQ(mkdir(project.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((project + "/src").c_str(), 0700), 0);
        WriteFile(project + "/notes.txt", "notes");
        WriteFile(project + "/src/main.c", "int main(void) { return 0; }");
        ASSERT_EQ(std::rename(project.c_str(), UserDirectoryUnder(shared).c_str()), 0);
        TempDir runtime;

        LoopbackServer server(
            ServeReleaseWith(release, [&release](Exchange& x) { x.Send(HttpAnswer(200, release.installer)); }),
            UPDATE_SERVER_PORT);
        ProgramRunOptions options;
        options.tempDir = shared;
        options.usbDevices = {ReruruvDevice()};
        options.args = {"--quiet", "--log", outer / "run.log"};
        options.environment = {"XDG_RUNTIME_DIR=" + runtime.Path()};
        const ProgramRunResult run = RunProgram(options);
        const std::string name = "a " + ModeName(mode) + " TMPDIR";
        const std::string log = FileExists(outer / "run.log") ? ReadFile(outer / "run.log") : "(no log)";
        EXPECT_EQ(run.exitStatus, 0) << name << "\n" << log;
        EXPECT_EQ(ReadFile(UserDirectoryUnder(shared) + "/notes.txt"), "notes") << name;
        EXPECT_EQ(ReadFile(UserDirectoryUnder(shared) + "/src/main.c"), "int main(void) { return 0; }") << name;
        if (mode == 0777) {
            EXPECT_NE(log.find("the temporary directory " + shared +
                               " will not do (others may write to it and it has no sticky bit): this run has a "
                               "directory of its own in " + runtime.Path()),
                      std::string::npos)
                << log;
            const std::vector<std::string> own = OwnRunDirectoriesIn(runtime.Path());
            ASSERT_EQ(own.size(), 1u) << log;
            EXPECT_EQ(WaitForStartMarker(own[0] + "/online.exe"), "args=0\n") << name;
        } else {
            EXPECT_EQ(WaitForStartMarker(InstallerPathUnder(shared)), "args=0\n") << name;
        }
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
        if (RunCommand({USERADD, "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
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
            if (RunCommand({USERDEL, m_name}) == 0)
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

// A TMPDIR of the user's own, itself in a directory that every local user
// may write to without the sticky bit: another user renames TMPDIR away while
// the installer downloads and puts a TMPDIR of the same name with an
// online.exe of theirs in its place. The program must start the file it
// verified, in the directory it holds, or refuse; never theirs.
TEST(PrivateDirectory, ARenamedDirectoryCannotSwapTheInstallerStarted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the attacker is a second local user that this test makes and removes";
    TempDir outer;
    const std::string shared = outer / "shared";
    ASSERT_EQ(chmod(outer.Path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0) << "world-writable, no sticky bit";
    const std::string temp = shared + "/tmp";
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    OtherUser attacker;
    ASSERT_TRUE(attacker.Exists()) << "useradd could not make the attacker's user";

    const std::string name = "OnlineInstaller-" + std::to_string(getuid());
    const std::string renamed = shared + "/renamed/" + name;
    const std::string impostorRan = shared + "/impostor-ran";
    const std::string swapped = shared + "/swapped";
    const std::string script = "T='" + shared + "'; D='" + temp + "/" + name + "'\n"
                               "touch \"$T/ready\" || exit 1\n"
                               "until [ -e \"$T/downloading\" ]; do :; done\n"
                               "mv \"$T/tmp\" \"$T/renamed\" && mkdir -p \"$D\" &&\n"
                               "printf '#!/bin/sh\\necho impostor > %s/impostor-ran\\n' \"$T\" > \"$D/online.exe\" &&\n"
                               "chmod 755 \"$D/online.exe\" && touch \"$T/swapped\"\n";
    ASSERT_TRUE(attacker.Start(script));
    ASSERT_TRUE(WaitForFile(shared + "/ready")) << "the other user cannot write to " << shared;

    TempDir files;
    const ServedRelease release(files);
    // The installer leaves the server only once the swap is done, so the
    // program reaches its launch with the impostor in place.
    LoopbackServer server(ServeReleaseWith(release,
                                           [&](Exchange& x) {
                                               WriteFile(shared + "/downloading", "");
                                               WaitForFile(swapped);
                                               x.Send(HttpAnswer(200, release.installer));
                                           }),
                          UPDATE_SERVER_PORT);
    ProgramRunOptions options;
    options.tempDir = temp;
    TempDir harness;
    options.harnessDir = harness.Path();
    options.usbDevices = {ReruruvDevice()};
    const ProgramRunResult run = RunProgram(options);
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    ASSERT_TRUE(FileExists(swapped)) << "the attacker did not get to swap the directory";

    if (run.boxes.empty()) {
        // The genuine file, in the run's directory that the program made and
        // holds, now in the renamed one.
        const std::vector<std::string> runs = RunDirectoriesIn(renamed);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(WaitForStartMarker(runs[0] + "/online.exe"), "args=0\n") << "the verified installer did not start";
    } else {
        // Renamed before the program held it: refusing is safe too.
        ASSERT_EQ(run.boxes.size(), 1u) << run.stderrText;
        EXPECT_EQ(run.boxes[0].caption + "|" + run.boxes[0].text, BoxText(msg::WARNING, msg::NOT_STARTED));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(FileExists(impostorRan)) << "the program started the other user's online.exe";
}

// The part kept for a next run, its header and what a run does with it:
// read back exactly as written, and taken up only for its very release and
// for a week.
TEST(KeptPart, TheHeaderAndTheJudgementOfAPart)
{
    KeptPart part;
    for (size_t i = 0; i < part.signature.size(); ++i)
        part.signature[i] = static_cast<std::uint8_t>(i * 7 + 1);
    part.size = 200000000;
    part.length = 167772160;
    part.keptAt = 1800000000;
    part.validator = "\"v1-abc\"";
    const std::string header = FormatKeptHeader(part);
    size_t headerBytes = 0;
    const std::optional<KeptPart> back = ParseKeptHeader(header + "BYTES", &headerBytes);
    ASSERT_TRUE(back.has_value()) << header;
    EXPECT_EQ(headerBytes, header.size());
    EXPECT_EQ(back->signature, part.signature);
    EXPECT_EQ(back->size, part.size);
    EXPECT_EQ(back->length, part.length);
    EXPECT_EQ(back->keptAt, part.keptAt);
    EXPECT_EQ(back->validator.value_or("none"), *part.validator);
    KeptPart noValidator = part;
    noValidator.validator.reset();
    EXPECT_FALSE(ParseKeptHeader(FormatKeptHeader(noValidator))->validator.has_value());

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = header;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::pair<const char*, std::string> notHeaders[] = {
        {"another first line", replaced("kept part 1", "kept part 2")},
        {"no blank line", header.substr(0, header.size() - 1)},
        {"nothing kept", replaced("length 167772160", "length 0")},
        {"the whole file", replaced("length 167772160", "length 200000000")},
        {"a signature of 63 bytes", replaced("signature 01", "signature ")},
        {"a size with a sign", replaced("size 200000000", "size -200000000")},
        {"a validator with a CR", replaced("\"v1-abc\"", "\"v1\"\rX-Injected: yes")},
        {"a key given twice", replaced("kept 1800000000\n", "kept 1800000000\nkept 1\n")},
        {"an unknown key", replaced("kept 1800000000\n", "kept 1800000000\nowner root\n")},
        {"no length", replaced("length 167772160\n", "")},
        {"longer than a header may be", replaced("\"v1-abc\"", "\"" + std::string(1100, 'v') + "\"")},
    };
    for (const auto& [name, text] : notHeaders)
        EXPECT_FALSE(ParseKeptHeader(text).has_value()) << name;

    std::array<std::uint8_t, 64> other = part.signature;
    other[63] ^= 1;
    const std::int64_t now = part.keptAt;
    const std::int64_t day = 24 * 3600;
    struct Judged
    {
        const char* name;
        std::array<std::uint8_t, 64> signature;
        std::int64_t size, now;
        KeptPartUse use;
    };
    const Judged judged[] = {
        {"its release, just kept", part.signature, part.size, now, KeptPartUse::RESUME},
        {"its release, six days on", part.signature, part.size, now + 6 * day, KeptPartUse::RESUME},
        {"another signature", other, part.size, now, KeptPartUse::OTHER_RELEASE},
        {"another size", part.signature, part.size + 1, now, KeptPartUse::OTHER_RELEASE},
        {"eight days on", part.signature, part.size, now + 8 * day, KeptPartUse::TOO_OLD},
        {"the clock set back a minute", part.signature, part.size, now - 60, KeptPartUse::RESUME},
        {"the clock set back two hours", part.signature, part.size, now - 7200, KeptPartUse::TOO_OLD},
    };
    for (const Judged& j : judged)
        EXPECT_EQ(JudgeKeptPart(part, j.signature, j.size, j.now), j.use) << j.name;
}

KeptPart PartOf(std::int64_t length)
{
    KeptPart part;
    part.signature.fill(0x5a);
    part.size = 10 * length;
    part.length = length;
    part.keptAt = static_cast<std::int64_t>(std::time(nullptr));
    return part;
}

std::function<bool(const PartStore::Sink&)> Feeding(const std::string& bytes, bool succeeds = true)
{
    return [bytes, succeeds](const PartStore::Sink& sink) {
        for (size_t at = 0; at < bytes.size(); at += 1000)
            sink(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at));
        return succeeds;
    };
}

std::string KeptBytes(PartStore& store)
{
    const std::unique_ptr<wxInputStream> in = store.ReadKept();
    std::string bytes;
    char block[4096];
    while (in && !in->Eof()) {
        in->Read(block, sizeof block);
        bytes.append(block, in->LastRead());
    }
    return bytes;
}

std::vector<std::string> NamesIn(const std::string& dir)
{
    std::string listing;
    RunCommand({"ls", "-A", dir}, &listing);
    return LinesOf(listing);
}

// One part at a time, in a directory of the user's alone, read back as
// written; a part that could not be written whole leaves the one before.
TEST(PartStore, KeepsOnePartInTheUsersOwnDirectory)
{
    TempDir cache;
    std::string why;
    std::unique_ptr<PartStore> store = PartStore::Open(Wx(cache.Path()), &why);
    ASSERT_NE(store, nullptr) << why;
    EXPECT_EQ(std::string(store->Directory().fn_str()), cache / "OnlineInstaller");
    EXPECT_FALSE(store->Kept().has_value());
    std::string first(300000, '\0');
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 131 + i / 4096);
    // More than the part's length is fed: only its length is kept.
    ASSERT_TRUE(store->Keep(PartOf(250000), Feeding(first)));
    std::optional<KeptPart> kept = store->Kept();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->length, 250000);
    EXPECT_TRUE(KeptBytes(*store) == first.substr(0, 250000));
    struct stat directory, file;
    ASSERT_EQ(stat((cache / "OnlineInstaller").c_str(), &directory), 0);
    ASSERT_EQ(stat((cache / "OnlineInstaller/download.part").c_str(), &file), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u) << "a kept part is never a program";

    const std::string second(120000, 'S');
    EXPECT_FALSE(store->Keep(PartOf(120000), Feeding(second, false))) << "a failed read kept a part";
    EXPECT_FALSE(store->Keep(PartOf(120000), Feeding(second.substr(0, 119999)))) << "a short part was kept";
    EXPECT_TRUE(KeptBytes(*store) == first.substr(0, 250000)) << "the part before is gone";
    ASSERT_TRUE(store->Keep(PartOf(120000), Feeding(second)));
    EXPECT_EQ(NamesIn(cache / "OnlineInstaller"), std::vector<std::string>{"download.part"});
    store = PartStore::Open(Wx(cache.Path()));
    ASSERT_NE(store, nullptr);
    kept = store->Kept();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->length, 120000);
    EXPECT_TRUE(KeptBytes(*store) == second);
    // Cut short since: no part, and gone.
    ASSERT_EQ(truncate((cache / "OnlineInstaller/download.part").c_str(), 1000), 0);
    EXPECT_FALSE(store->Kept().has_value());
    EXPECT_FALSE(FileExists(cache / "OnlineInstaller/download.part"));
}

// The directory of the parts somebody else made or could steer is not used:
// nothing is kept, and what a link leads to stays as it is.
TEST(PartStore, AnOwnDirectoryThatIsNotTheUsersAloneIsNotUsed)
{
    for (const HostileDir& row : HOSTILE) {
        if (row.needsRoot && geteuid() != 0)
            continue;
        SCOPED_TRACE(row.name);
        TempDir cache, elsewhere;
        row.make(cache, cache / "OnlineInstaller", elsewhere.Path());
        std::string why;
        EXPECT_EQ(PartStore::Open(Wx(cache.Path()), &why), nullptr);
        EXPECT_NE(why.find(cache / "OnlineInstaller will not do"), std::string::npos) << why;
        EXPECT_TRUE(NamesIn(elsewhere.Path()).empty());
    }
}

// At the part's own name: a link (to a part that would pass), a second name
// of another file, or a FIFO is not a part of ours. None is read or
// followed, none blocks; keeping replaces it, and the file it led to stays.
TEST(PartStore, WhatElseIsAtThePartsNameIsNeitherReadNorFollowed)
{
    const std::string bytes(5000, 'k');
    const std::string validPart = FormatKeptHeader(PartOf(5000)) + bytes;
    struct Planted
    {
        const char* name;
        std::function<void(const std::string& at, const std::string& target)> plant;
    };
    const Planted rows[] = {
        {"a link", [](const std::string& at, const std::string& target) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); }},
        {"a second name", [](const std::string& at, const std::string& target) { ASSERT_EQ(link(target.c_str(), at.c_str()), 0); }},
        {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Planted& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir cache, elsewhere;
        std::unique_ptr<PartStore> store = PartStore::Open(Wx(cache.Path()));
        ASSERT_NE(store, nullptr);
        WriteFile(elsewhere / "part", validPart, 0600);
        row.plant(cache / "OnlineInstaller/download.part", elsewhere / "part");
        EXPECT_FALSE(store->Kept().has_value());
        EXPECT_EQ(store->ReadKept(), nullptr);
        row.plant(cache / "OnlineInstaller/download.part", elsewhere / "part");
        ASSERT_TRUE(store->Keep(PartOf(3000), Feeding(std::string(3000, 'n'))));
        struct stat info;
        ASSERT_EQ(lstat((cache / "OnlineInstaller/download.part").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(ReadFile(elsewhere / "part"), validPart) << "written through what was planted";
    }
}

// Root with another user's home or cache in its environment (sudo keeps
// HOME on some systems): nothing is made in it, nothing of it read.
TEST(PartStore, NothingIsMadeOrReadInAnotherUsersDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: only root can give the home and cache directories to another user";
    TempDir home;
    ASSERT_EQ(chown(home.Path().c_str(), 65534, 65534), 0);
    {
        ScopedVariable noCache("XDG_CACHE_HOME", "");
        unsetenv("XDG_CACHE_HOME");
        ScopedVariable theirHome("HOME", home.Path());
        std::string why;
        EXPECT_EQ(PartStore::Open(&why), nullptr);
        EXPECT_FALSE(FileExists(home / ".cache")) << "a cache directory was made in another user's home";
    }
    // Their cache: nothing made in it; then with a part of theirs in it that
    // would pass: nothing read.
    const std::string cache = home / ".cache";
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(chown(cache.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PartStore::Open(Wx(cache)), nullptr);
    EXPECT_TRUE(NamesIn(cache).empty());
    ASSERT_EQ(mkdir((cache + "/OnlineInstaller").c_str(), 0700), 0);
    WriteFile(cache + "/OnlineInstaller/download.part", FormatKeptHeader(PartOf(10)) + "0123456789", 0600);
    for (const std::string& path : {cache, cache + "/OnlineInstaller", cache + "/OnlineInstaller/download.part"})
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_EQ(PartStore::Open(Wx(cache), &why), nullptr);
    EXPECT_NE(why.find("belongs to uid 65534"), std::string::npos) << why;
    EXPECT_EQ(NamesIn(cache + "/OnlineInstaller"), std::vector<std::string>{"download.part"});
}

} // namespace
