#pragma once

#include <wx/string.h>

// Test builds echo what the program shows to stderr so an end-to-end test
// can read it; the shipped program links the silent version.
void TraceMessageBox(const wxString& caption, const wxString& message);
void TraceAssert(const wxString& where);
