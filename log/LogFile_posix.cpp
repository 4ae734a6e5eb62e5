#include "LogFile.h"

#include <fcntl.h>
#include <unistd.h>

std::FILE* OpenLogFile(const std::string& path)
{
    // Close-on-exec: the installer inherits no descriptor of ours.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "w");
    if (!file)
        close(fd);
    return file;
}
