#include "ui/DialogTrace.h"

#include <cstdio>

namespace {

// One line per box: newlines in the message become a visible "\n".
void Emit(const char* kind, const wxString& text)
{
    wxString line = text;
    line.Replace("\n", "\\n");
    std::fprintf(stderr, "%s %s\n", kind, line.utf8_str().data());
    std::fflush(stderr);
}

} // namespace

void TraceMessageBox(const wxString& caption, const wxString& message)
{
    Emit("MESSAGEBOX", caption + "|" + message);
}

void TraceWindow(const wxString& title, const wxString& heading)
{
    Emit("WINDOW", title + "|" + heading);
}

void TraceSizeLabel(const wxString& label)
{
    Emit("SIZELABEL", label);
}

void TraceStatusLine(const wxString& line)
{
    Emit("STATUSLINE", line);
}

void TraceAssert(const wxString& where)
{
    Emit("WXASSERT", where);
}
