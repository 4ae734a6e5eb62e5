#pragma once

#include <string>

// What the installer file and the kept part share on POSIX: descriptors
// closed with their scope, and the checks that a directory is the user's
// alone (or that nobody else can steer what is made in it).
namespace posixdir {

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The directory name in parent, never through a link at that name.
int OpenDirectoryAt(int parent, const char* name);

// Only a directory of ours that nobody else may write to: the shared
// temporary directory lets any local user plant or swap a file at a fixed name.
bool IsPrivate(int directory);

// Why another user could steer what is made in a directory; "" when nobody
// can: it is ours or root's, and others may not write to it, or only with
// the sticky bit, which keeps them from renaming or removing what is not
// theirs.
std::string UnsafeToCreateIn(int directory);

// Why name in parent is not a private directory of ours, for the log.
std::string WhyNotPrivate(int parent, const std::string& name);

// The user's cache directory: $XDG_CACHE_HOME, else ~/.cache (HOME, else
// the user's home in the password database); absolute paths only, as the
// variables require. "" when there is none.
std::string UserCacheDirectory();

} // namespace posixdir
