#pragma once

#include <wx/string.h>

// A modal message box as the platform draws it, with no parent: the text
// broken into even lines that the box shows whole, the buttons in the
// platform's order and in the user's language. message and caption are
// already in that language; style as for wxMessageBox, with its icon.
// Returns the button pressed (wxOK, wxCANCEL).
int ShowNativeBox(const wxString& message, const wxString& caption, long style);
