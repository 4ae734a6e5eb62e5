#include "install/InstallerPath.h"

#include <wx/stdpaths.h>

// %TEMP% is the user's own directory on Windows.
wxString MakeInstallerPath()
{
    return wxStandardPaths::Get().GetTempDir() + "\\online.exe";
}
