#pragma once

#include <optional>
#include <string>
#include <vector>

// Reads the command line (UTF-8, without the program's name) and has the
// toolkit make the application it asks for, before wxEntry starts it: a
// quiet run must not start the window toolkit, which on GTK needs a display.
// The toolkit is then given the program's name alone: every argument is
// ours, and GTK would take some of them (--display, --class, ...) itself.
void PrepareApp(const std::vector<std::string>& args);

// The text the command line asks for in place of a run (--version, --help),
// once PrepareApp has read it: the entry shows it and exits 0 without
// starting the toolkit, so it needs no display. None for a run.
std::optional<std::string> AskedText();

// What the process exits with once wxEntry has returned entryStatus: a run
// that ended before the toolkit could start has a status of its own.
int ProgramExitStatus(int entryStatus);
