#pragma once

#include <string>
#include <vector>

// Reads the command line (UTF-8, without the program's name) and has the
// toolkit make the application it asks for, before wxEntry starts it: a
// quiet run must not start the window toolkit, which on GTK needs a display.
// The toolkit is then given the program's name alone: every argument is
// ours, and GTK would take some of them (--display, --class, ...) itself.
void PrepareApp(const std::vector<std::string>& args);

// What the process exits with once wxEntry has returned entryStatus: a run
// that ended before the toolkit could start has a status of its own.
int ProgramExitStatus(int entryStatus);
