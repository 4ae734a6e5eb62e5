#pragma once

#include <wx/string.h>

// A modal message box with no parent at the default position; returns the
// button pressed (wxOK, wxCANCEL).
int ShowMessageBox(const wxString& message, const wxString& caption, long style);

// Every way out of the program: status 0, at once, without tearing down the
// windows (a worker may still be posting to them).
[[noreturn]] void EndProcess();

// Keeps toolkit asserts away from users: they never open a dialog.
void InstallAssertHandler();
