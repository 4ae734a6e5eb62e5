#include "LogFile.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::FILE* OpenLogFile(const std::string& path, std::string& why)
{
    // O_NONBLOCK: a FIFO without a reader fails at once instead of holding
    // the run; close-on-exec: the installer inherits no descriptor of ours.
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        why = errno == ELOOP   ? "it is a symbolic link"
              : errno == ENXIO ? "it is not a regular file"
                               : std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    int flags = 0;
    if (fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = "it is not a regular file";
    else if (info.st_nlink != 1)
        why = "it has another hard link";
    else if (info.st_uid != geteuid())
        why = "it belongs to another user";
    else if ((flags = fcntl(fd, F_GETFL)) < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0)
        why = std::strerror(errno);
    std::FILE* file = why.empty() ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (why.empty())
            why = std::strerror(errno);
        close(fd);
    }
    return file;
}

void CutLogFileBack(std::FILE* file, long size)
{
    if (ftruncate(fileno(file), size) == 0)
        std::fseek(file, size, SEEK_SET);
}
