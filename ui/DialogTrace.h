#pragma once

#include <wx/string.h>

// Test builds echo what the program shows to stderr (each box, the progress
// window's title and heading when it is shown, and its figures and the line
// under its bar each time they change) so an end-to-end test can read it;
// the shipped program links the silent version.
void TraceMessageBox(const wxString& caption, const wxString& message);
void TraceAssert(const wxString& where);
void TraceWindow(const wxString& title, const wxString& heading);
void TraceSizeLabel(const wxString& label);
void TraceStatusLine(const wxString& line);
