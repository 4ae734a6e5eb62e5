#include "install/InstallerLauncher.h"

#include <spawn.h>
#include <sys/stat.h>

#include <string>

extern char** environ;

bool StartInstaller(const wxString& path)
{
    const std::string file(path.fn_str());
    // Downloaded files are created 0644; only the owner may run this one.
    if (chmod(file.c_str(), S_IRWXU) != 0)
        return false;
    std::string argv0 = file;
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ) == 0;
}
