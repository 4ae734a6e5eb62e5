/*
 * Judges directories by owner, type and write bits. IsPrivate and UnsafeToCreateIn look at an open
 * descriptor, so their answer is about the directory that will be used even if its name is changed
 * meanwhile; WhyNotPrivate looks at a name, for a directory that may not even open.
 */
#include "install/DirectoryChecks_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace posixdir {

Fd::~Fd()
{
    // 0 is a valid descriptor; only negative values mean there is none.
    if (m_fd >= 0)
        close(m_fd);
}

int OpenDirectoryAt(int parent, const char* name)
{
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsPrivate(int directory)
{
    struct stat info;
    return fstat(directory, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string UnsafeToCreateIn(int directory)
{
    struct stat info;
    if (fstat(directory, &info) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return "it is not a directory";
    if (info.st_uid != getuid() && info.st_uid != 0)
        return "it belongs to uid " + std::to_string(info.st_uid);
    // Root's /tmp with mode 1777 passes, the same directory with 0777 does not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return "others may write to it and it has no sticky bit";
    return "";
}

// Meant for after a refusal: the last reason is reached by elimination, without looking at the
// mode bits.
std::string WhyNotPrivate(int parent, const std::string& name)
{
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return "it is a link";
    if (!S_ISDIR(info.st_mode))
        return "it is not a directory";
    if (info.st_uid != getuid())
        return "it belongs to uid " + std::to_string(info.st_uid);
    return "others may write to it";
}

std::string UserCacheDirectory()
{
    // Unset, empty and relative values all fail here, and the next source is tried.
    const auto absolute = [](const char* value) { return value && value[0] == '/'; };
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); absolute(cache))
        return cache;
    if (const char* home = std::getenv("HOME"); absolute(home))
        return std::string(home) + "/.cache";
    if (const passwd* user = getpwuid(getuid()); user && absolute(user->pw_dir))
        return std::string(user->pw_dir) + "/.cache";
    return "";
}

} // namespace posixdir
