#pragma once

#include <wx/string.h>

// A modal message box with no parent at the default position, in the user's
// language: message and caption are texts of ui/Messages.h, in English.
// Returns the button pressed (wxOK, wxCANCEL).
int ShowMessageBox(const wxString& message, const wxString& caption, long style);

// Every way out once the main loop runs, in the window application and the
// console one alike: the loop ends, and the run then stops the worker before
// the toolkit tears the windows down.
void EndProgram();

// Keeps toolkit asserts away from users: they never open a dialog.
void InstallAssertHandler();
