#include "install/InstallerLauncher.h"

#include <windows.h>
#include <shellapi.h>

// ShellExecuteEx rather than CreateProcess: a driver installer usually asks
// for elevation, which only the shell can prompt for.
bool StartInstaller(const wxString& path)
{
    const std::wstring file = path.ToStdWstring();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}
