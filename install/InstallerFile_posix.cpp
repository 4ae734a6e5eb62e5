#include "install/InstallerFile.h"

#include "install/DirectoryChecks_posix.h"
#include "log/RunLog.h"

#include <wx/filename.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace posixdir;

const char* const FILE_NAME = "online.exe";
const char* const RUN_PREFIX = "run-";
// Made in each run's directory as the run makes it: a later run removes only
// a directory whose marker names that very directory, so nothing another
// user renamed into place (or left there) is ever taken for one of ours.
const char* const MARKER_NAME = ".OnlineInstaller-run";
// Deeper than any installer's leftovers; what lies below stays.
const int REMOVAL_DEPTH = 32;

std::string Narrow(const wxString& text)
{
    return std::string(text.fn_str());
}

std::string MarkerText(int directory)
{
    struct stat info;
    if (fstat(directory, &info) != 0)
        return "";
    return "OnlineInstaller run directory " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "\n";
}

// Whether the held directory holds the marker a run made in it: a regular
// file of ours with no other link, reached without following one, naming
// the directory it is in.
bool IsMarkedAsARun(int directory)
{
    const Fd marker(openat(directory, MARKER_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (marker.Get() < 0 || fstat(marker.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() ||
        info.st_nlink != 1)
        return false;
    char text[128];
    const ssize_t got = read(marker.Get(), text, sizeof text);
    const std::string expected = MarkerText(directory);
    return got > 0 && !expected.empty() && std::string(text, static_cast<size_t>(got)) == expected;
}

// Whether name in parent is still the very directory held open as directory.
bool IsEntry(int parent, const std::string& name, int directory)
{
    struct stat entry;
    struct stat held;
    return fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && fstat(directory, &held) == 0 &&
           entry.st_dev == held.st_dev && entry.st_ino == held.st_ino;
}

std::vector<std::string> EntriesOf(int directory)
{
    std::vector<std::string> names;
    // A descriptor of its own: reading moves its offset, closedir closes it.
    const int reader = OpenDirectoryAt(directory, ".");
    DIR* listing = reader >= 0 ? fdopendir(reader) : nullptr;
    if (!listing) {
        if (reader >= 0)
            close(reader);
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(listing);
    return names;
}

// Depth-first, every step relative to a held descriptor: a link is removed,
// never followed, and nothing outside the directory is reached.
void RemoveContents(int directory, int depth)
{
    for (const std::string& name : EntriesOf(directory)) {
        struct stat info;
        if (fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(info.st_mode)) {
            unlinkat(directory, name.c_str(), 0);
            continue;
        }
        if (depth < REMOVAL_DEPTH) {
            const Fd inner(OpenDirectoryAt(directory, name.c_str()));
            if (inner.Get() >= 0) {
                // An installer may leave read-only directories behind.
                fchmod(inner.Get(), S_IRWXU);
                RemoveContents(inner.Get(), depth + 1);
            }
        }
        unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    }
}

// Linux refuses to open a file for writing while a process runs it: an
// installer started from there that still runs keeps its directory, as the
// image it runs from keeps it on Windows.
bool IsBeingRun(int directory, const char* name)
{
    const int fd = openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

// The installer file that builds without run directories left in the
// per-user directory goes too: only a file of ours by that name, with no
// other link, that nothing runs.
void RemoveStaleInstaller(int userDirectory)
{
    struct stat info;
    if (fstatat(userDirectory, FILE_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == getuid() && info.st_nlink == 1 && !IsBeingRun(userDirectory, FILE_NAME))
        unlinkat(userDirectory, FILE_NAME, 0);
}

// The directories of earlier runs in parent (those named prefix and more)
// go once nothing uses them: each run holds a lock on its own directory
// until it ends. Only a directory of ours marked by the run that made it is
// touched; anything else there is left as it is.
void RemoveEarlierRuns(int parent, const std::string& prefix)
{
    for (const std::string& name : EntriesOf(parent)) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const Fd run(OpenDirectoryAt(parent, name.c_str()));
        // A lock that cannot be had, for whatever reason, means in use. The
        // lock is held until the directory is gone, so a run that makes a
        // directory meanwhile never gets this one.
        if (run.Get() < 0 || !IsPrivate(run.Get()) || flock(run.Get(), LOCK_EX | LOCK_NB) != 0 ||
            !IsEntry(parent, name, run.Get()) || !IsMarkedAsARun(run.Get()) || IsBeingRun(run.Get(), FILE_NAME))
            continue;
        RemoveContents(run.Get(), 0);
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

// A new directory of this run's own in parent, named prefix and a random
// part, locked for as long as its descriptor is held and marked as a run's.
// Made, then locked: one that an earlier run's removal took in between is
// gone from its name once the lock is had, and another name is tried.
int MakeRunDirectory(int parent, const std::string& prefix, std::string& name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        static const char HEX[] = "0123456789abcdef";
        name = prefix;
        for (unsigned char byte : random)
            name += {HEX[byte >> 4], HEX[byte & 15]};
        if (mkdirat(parent, name.c_str(), S_IRWXU) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        Fd run(OpenDirectoryAt(parent, name.c_str()));
        if (run.Get() < 0)
            continue;
        // Where the file system has no such locks nobody can take one, so
        // nobody removes the directory either.
        if (flock(run.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        // The umask may have taken the owner's bits.
        if (!IsEntry(parent, name, run.Get()) || fchmod(run.Get(), S_IRWXU) != 0)
            continue;
        const std::string marker = MarkerText(run.Get());
        const Fd file(openat(run.Get(), MARKER_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
        if (file.Get() < 0 || marker.empty() ||
            write(file.Get(), marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) {
            unlinkat(run.Get(), MARKER_NAME, 0);
            unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return -1;
        }
        return run.Release();
    }
    return -1;
}

std::string UserDirectoryName()
{
    return "OnlineInstaller-" + std::to_string(getuid());
}

struct OtherBase
{
    std::string path;
    bool makeWhenMissing;
};

// The directories a run may go to when the temporary one will not do, in
// this order: the user's runtime directory (the session makes it), then the
// user's cache directory. Absolute paths only, as the variables require.
std::vector<OtherBase> OtherBaseDirectories()
{
    std::vector<OtherBase> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        bases.push_back({runtime, false});
    if (const std::string cache = UserCacheDirectory(); !cache.empty())
        bases.push_back({cache, true});
    return bases;
}

} // namespace

InstallerFile::InstallerFile(wxString directory, std::intptr_t directoryHandle)
    : m_directory(std::move(directory)), m_path(m_directory + "/" + FILE_NAME), m_directoryHandle(directoryHandle)
{
}

std::unique_ptr<InstallerFile> InstallerFile::Prepare(std::string* whyNot)
{
    return Prepare(wxFileName::GetTempDir(), whyNot);
}

// Usually $TMPDIR/OnlineInstaller-<uid>/run-<random>. When another user
// could have made or could steer that per-user directory, a directory of
// the run's own, OnlineInstaller-<uid>-<random>, in the first safe one of
// TMPDIR, the runtime directory and the cache directory; the log says which
// and why. Nobody else can then block a run or have it work in a directory
// of theirs.
std::unique_ptr<InstallerFile> InstallerFile::Prepare(const wxString& tempDir, std::string* whyNot)
{
    // The run's directory in parent, held open, whose path is parentPath.
    const auto runDirectoryIn = [](int parent, const std::string& parentPath,
                              const std::string& prefix) -> std::unique_ptr<InstallerFile> {
        std::string name;
        const int run = MakeRunDirectory(parent, prefix, name);
        const int held = run >= 0 ? fcntl(parent, F_DUPFD_CLOEXEC, 0) : -1;
        if (held < 0) {
            if (run >= 0)
                close(run);
            return nullptr;
        }
        std::unique_ptr<InstallerFile> file(new InstallerFile(
            wxString((parentPath + "/" + name).c_str(), *wxConvFileName), static_cast<std::intptr_t>(run)));
        file->m_parentHandle = static_cast<std::intptr_t>(held);
        return file;
    };
    const std::string temp = Narrow(tempDir);
    const std::string runPrefix = UserDirectoryName() + "-";
    std::string why;
    const Fd base(open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string unsafe = base.Get() < 0 ? std::strerror(errno) : UnsafeToCreateIn(base.Get());
    if (unsafe.empty()) {
        RemoveEarlierRuns(base.Get(), runPrefix);
        const std::string name = UserDirectoryName();
        mkdirat(base.Get(), name.c_str(), S_IRWXU);
        // O_NOFOLLOW: a link planted at the name is refused, not followed.
        const Fd user(OpenDirectoryAt(base.Get(), name.c_str()));
        if (user.Get() >= 0 && IsPrivate(user.Get())) {
            RemoveStaleInstaller(user.Get());
            RemoveEarlierRuns(user.Get(), RUN_PREFIX);
            return runDirectoryIn(user.Get(), temp + "/" + name, RUN_PREFIX);
        }
        why = temp + "/" + name + " will not do (" + WhyNotPrivate(base.Get(), name) + ")";
        if (std::unique_ptr<InstallerFile> file = runDirectoryIn(base.Get(), temp, runPrefix)) {
            runlog::Line(why + ": this run has a directory of its own in " + temp);
            return file;
        }
        why += ", nor can a directory be made in " + temp;
    }
    else
        why = "the temporary directory " + temp + " will not do (" + unsafe + ")";
    for (const auto& [other, makeWhenMissing] : OtherBaseDirectories()) {
        if (makeWhenMissing)
            mkdir(other.c_str(), S_IRWXU);
        const Fd elsewhere(open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::string unsafeThere = elsewhere.Get() < 0 ? std::strerror(errno) : UnsafeToCreateIn(elsewhere.Get());
        if (!unsafeThere.empty()) {
            why += ", nor will " + other + " (" + unsafeThere + ")";
            continue;
        }
        RemoveEarlierRuns(elsewhere.Get(), runPrefix);
        if (std::unique_ptr<InstallerFile> file = runDirectoryIn(elsewhere.Get(), other, runPrefix)) {
            runlog::Line(why + ": this run has a directory of its own in " + other);
            return file;
        }
        why += ", nor can a directory be made in " + other;
    }
    if (whyNot)
        *whyNot = why;
    return nullptr;
}

InstallerFile::~InstallerFile()
{
    CloseHandle();
    // Closing the run's directory ends its lock: the next run may remove it.
    if (m_directoryHandle >= 0)
        close(static_cast<int>(m_directoryHandle));
    if (m_parentHandle >= 0)
        close(static_cast<int>(m_parentHandle));
}

void InstallerFile::CloseHandle()
{
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
    m_handle = -1;
    m_writing = false;
}

bool InstallerFile::FileStatus::DiskFull() const
{
    return error == ENOSPC || error == EDQUOT;
}

std::string InstallerFile::FileStatus::Describe() const
{
    return "errno " + std::to_string(error) + ", " + std::strerror(error);
}

InstallerFile::FileStatus InstallerFile::Create()
{
    if (m_handle >= 0 || m_directoryHandle < 0)
        return {EBADF};
    const int fd = openat(static_cast<int>(m_directoryHandle), FILE_NAME,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    struct stat info;
    if (fd < 0)
        return {errno};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return {error};
    }
    m_identity[0] = static_cast<std::uint64_t>(info.st_dev);
    m_identity[1] = static_cast<std::uint64_t>(info.st_ino);
    m_handle = fd;
    m_writing = true;
    m_created = true;
    return {};
}

InstallerFile::FileStatus InstallerFile::Write(const void* data, size_t size)
{
    if (!m_writing)
        return {EBADF};
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(m_handle), bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return {errno};
        // No byte taken and no error: the kernel only does so for a full disk.
        if (written == 0)
            return {ENOSPC};
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return {};
}

InstallerFile::FileStatus InstallerFile::Restart()
{
    if (!m_writing)
        return {EBADF};
    if (ftruncate(static_cast<int>(m_handle), 0) != 0 || lseek(static_cast<int>(m_handle), 0, SEEK_SET) != 0)
        return {errno};
    return {};
}

// Linux refuses to start a file that any descriptor holds open for writing
// (ETXTBSY), so the writing descriptor gives way to a read-only one of the
// very same file.
bool InstallerFile::FinishWriting()
{
    if (!m_writing)
        return false;
    const int reader = openat(static_cast<int>(m_directoryHandle), FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    const bool same = reader >= 0 && fstat(reader, &info) == 0 &&
                      static_cast<std::uint64_t>(info.st_dev) == m_identity[0] &&
                      static_cast<std::uint64_t>(info.st_ino) == m_identity[1];
    CloseHandle();
    if (!same) {
        if (reader >= 0)
            close(reader);
        return false;
    }
    m_handle = reader;
    return true;
}

std::optional<std::int64_t> InstallerFile::Size() const
{
    struct stat info;
    if (m_handle < 0 || fstat(static_cast<int>(m_handle), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

bool InstallerFile::ReadAll(const std::function<void(const void*, size_t)>& sink) const
{
    if (m_handle < 0)
        return false;
    std::vector<char> block(1 << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(static_cast<int>(m_handle), block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        sink(block.data(), static_cast<size_t>(got));
        offset += got;
    }
}

bool InstallerFile::Remove()
{
    CloseHandle();
    m_created = false;
    // The marker goes last, and only from a directory it leaves empty: one
    // that keeps something else stays marked for a later run to remove.
    if (m_directoryHandle >= 0) {
        const int directory = static_cast<int>(m_directoryHandle);
        unlinkat(directory, FILE_NAME, 0);
        if (EntriesOf(directory) == std::vector<std::string>{MARKER_NAME})
            unlinkat(directory, MARKER_NAME, 0);
    }
    // The run's directory goes with it once empty; its lock stays until the
    // process ends, on a directory nobody else can reach any more.
    return m_parentHandle >= 0 &&
           unlinkat(static_cast<int>(m_parentHandle), Narrow(m_directory.AfterLast('/')).c_str(), AT_REMOVEDIR) == 0;
}

// Started through the held directory, never through a path from TMPDIR: the
// child's working directory is that very directory and the installer is named
// relative to it, so renaming the directory or anything above it changes
// nothing, and inside it only we may change a name. Not fexecve of the held
// file: a script started that way sees itself as /dev/fd/N, keeps that
// descriptor, and cannot find what lies beside it through $0.
InstallerFile::FileStatus InstallerFile::Launch(const std::vector<std::string>& arguments)
{
    if (m_handle < 0 || m_writing || m_directoryHandle < 0)
        return {EBADF};
    // On our own descriptor: a name could by now lead somewhere else.
    if (fchmod(static_cast<int>(m_handle), S_IRWXU) != 0)
        return {errno};
    std::string file = std::string("./") + FILE_NAME;
    std::vector<std::string> strings = arguments;
    std::vector<char*> argv = {file.data()};
    for (std::string& argument : strings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The installer gets the standard streams and nothing else of ours, even
    // a descriptor a library opened without close-on-exec.
    // Each returns the error itself, not in errno.
    int error = posix_spawn_file_actions_addfchdir_np(&actions, static_cast<int>(m_directoryHandle));
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    if (error == 0)
        error = posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        m_process = pid;
        m_processId = pid;
    }
    return {error};
}

std::optional<int> InstallerFile::WaitForExit()
{
    if (m_process < 0)
        return std::nullopt;
    int status = 0;
    pid_t done;
    do
        done = waitpid(static_cast<pid_t>(m_process), &status, 0);
    while (done < 0 && errno == EINTR);
    m_process = -1;
    if (done < 0)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
