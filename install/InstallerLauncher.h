#pragma once

#include <wx/string.h>

// Starts the installer at path as a separate process with no arguments and
// does not wait for it. The path is the program itself: no shell, no command
// line to parse. False when the system refused to start it.
bool StartInstaller(const wxString& path);
