#include "install/InstallerFile.h"

#include <wx/filename.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const FILE_NAME = "online.exe";

std::string Narrow(const wxString& text)
{
    return std::string(text.fn_str());
}

// Only a directory of ours that nobody else may write to: the shared
// temporary directory lets any local user plant or swap a file at a fixed name.
bool IsPrivate(int directory)
{
    struct stat info;
    return fstat(directory, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

InstallerFile::InstallerFile(wxString directory, std::intptr_t directoryHandle)
    : m_directory(std::move(directory)), m_path(m_directory + "/" + FILE_NAME), m_directoryHandle(directoryHandle)
{
}

std::unique_ptr<InstallerFile> InstallerFile::Prepare()
{
    return Prepare(wxFileName::GetTempDir());
}

std::unique_ptr<InstallerFile> InstallerFile::Prepare(const wxString& tempDir)
{
    const std::string directory = Narrow(tempDir) + "/OnlineInstaller-" + std::to_string(getuid());
    if (mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return nullptr;
    // O_NOFOLLOW: a link planted at the name is refused, not followed.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // unlinkat removes a link itself, never what it points to. An online.exe
    // that cannot be removed (a directory) makes Create fail later.
    if (!IsPrivate(fd) || (unlinkat(fd, FILE_NAME, 0) != 0 && errno != ENOENT && errno != EISDIR)) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstallerFile>(
        new InstallerFile(wxString(directory.c_str(), *wxConvFileName), static_cast<std::intptr_t>(fd)));
}

InstallerFile::~InstallerFile()
{
    CloseHandle();
    if (m_directoryHandle >= 0)
        close(static_cast<int>(m_directoryHandle));
}

void InstallerFile::CloseHandle()
{
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
    m_handle = -1;
    m_writing = false;
}

bool InstallerFile::Create()
{
    if (m_handle >= 0 || m_directoryHandle < 0)
        return false;
    const int fd = openat(static_cast<int>(m_directoryHandle), FILE_NAME,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    struct stat info;
    if (fd < 0)
        return false;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return false;
    }
    m_identity[0] = static_cast<std::uint64_t>(info.st_dev);
    m_identity[1] = static_cast<std::uint64_t>(info.st_ino);
    m_handle = fd;
    m_writing = true;
    m_created = true;
    return true;
}

bool InstallerFile::Write(const void* data, size_t size)
{
    if (!m_writing)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(m_handle), bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool InstallerFile::Restart()
{
    return m_writing && ftruncate(static_cast<int>(m_handle), 0) == 0 &&
           lseek(static_cast<int>(m_handle), 0, SEEK_SET) == 0;
}

// Linux refuses to start a file that any descriptor holds open for writing
// (ETXTBSY), so the writing descriptor gives way to a read-only one of the
// very same file.
bool InstallerFile::FinishWriting(const InstallerDigest& written)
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
    m_digest = written;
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

void InstallerFile::Remove()
{
    CloseHandle();
    m_digest.reset();
    m_created = false;
    if (m_directoryHandle >= 0)
        unlinkat(static_cast<int>(m_directoryHandle), FILE_NAME, 0);
}

// Started through the held directory, never through a path from TMPDIR: the
// child's working directory is that very directory and the installer is named
// relative to it, so renaming the directory or anything above it changes
// nothing, and inside it only we may change a name. Not fexecve of the held
// file: a script started that way sees itself as /dev/fd/N, keeps that
// descriptor, and cannot find what lies beside it through $0.
bool InstallerFile::Launch(const std::vector<std::string>& arguments)
{
    if (m_handle < 0 || m_writing || m_directoryHandle < 0)
        return false;
    // On our own descriptor: a name could by now lead somewhere else.
    if (fchmod(static_cast<int>(m_handle), S_IRWXU) != 0)
        return false;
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
    const bool prepared = posix_spawn_file_actions_addfchdir_np(&actions, static_cast<int>(m_directoryHandle)) == 0 &&
                          posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    pid_t pid = 0;
    const bool started = prepared && posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (started) {
        m_process = pid;
        m_processId = pid;
    }
    return started;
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
