#pragma once

#include <wx/string.h>

// Where the downloaded installer is written and started from: online.exe in
// a directory only this user can write to.
wxString MakeInstallerPath();
