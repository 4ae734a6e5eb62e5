/*
 * Wraps processes, temporary directories and small files for the tests. Commands are started
 * through posix_spawnp with the test's own environment, either waited for at once or held by an
 * object that ends them. The file helpers throw nothing on failure by default: a file that cannot
 * be read gives an empty string.
 */
#include "Processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

int RunCommand(const std::vector<std::string>& argv, std::string* output)
{
    // posix_spawnp wants writable char pointers. They point into this copy, which must stay
    // unchanged until the spawn.
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read would wait for an end of file
    // that cannot come.
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    if (pipeFds[0] >= 0) {
        char chunk[4096];
        ssize_t n = 0;
        // Draining the pipe before waitpid keeps a program with much output from blocking on a
        // full pipe. Reading lasts until every holder of the write end has closed it, children of
        // the program included.
        while (spawned == 0 && (n = read(pipeFds[0], chunk, sizeof chunk)) > 0)
            output->append(chunk, static_cast<size_t>(n));
        close(pipeFds[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    // A program ended by a signal has no exit status and gives -1 too.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

Background::Background(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0)
        m_pid = pid;
}

Background::~Background()
{
    if (m_pid) {
        // The wait has no time limit, so the program has to end on SIGTERM.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the name it chose over the X's in pattern.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/oi-test-XXXXXX";
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Make read-only leftovers removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes, unsigned mode)
{
    // The unnamed stream is flushed and closed at the end of this statement, before the mode is
    // set. chmod sets the mode exactly, whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    chmod(path.c_str(), mode);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a symbolic link whose target is gone still exists here.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
