#pragma once

#include <string>
#include <vector>

// Reads the command line (UTF-8, without the program's name) and has the
// toolkit make the application it asks for, before wxEntry starts it: a
// quiet run must not start the window toolkit, which on GTK needs a display.
void PrepareApp(const std::vector<std::string>& args);
