#include "ui/DialogTrace.h"

void TraceMessageBox(const wxString&, const wxString&) {}
void TraceWindow(const wxString&, const wxString&) {}
void TraceSizeLabel(const wxString&) {}
void TraceStatusLine(const wxString&) {}
void TraceAssert(const wxString&) {}
