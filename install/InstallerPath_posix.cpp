#include "install/InstallerPath.h"

#include <wx/stdpaths.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The shared temporary directory lets any local user plant or swap a file at a
// fixed name; a directory of our own that nobody else can write to does not.
bool IsPrivateDirectory(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

wxString MakeInstallerPath()
{
    const std::string temp(wxStandardPaths::Get().GetTempDir().fn_str());
    std::string dir = temp + "/OnlineInstaller-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        dir.clear();
    if (dir.empty() || !IsPrivateDirectory(dir)) {
        std::string pattern = temp + "/OnlineInstaller-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        dir = mkdtemp(buffer.data()) ? std::string(buffer.data()) : temp + "/OnlineInstaller-unavailable";
    }
    return wxString((dir + "/online.exe").c_str(), *wxConvFileName);
}
