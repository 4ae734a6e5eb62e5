#pragma once

#include "app/CommandLine.h"

#include <string>

// What a build says of itself: in the log's first line, and as the texts
// --version and --help ask for, which need no display, no log and no
// request.

// "update server http://host:80, key id 1F01235B280B2F00, version floor
// 1.9, time-out 60 s": the settings a run depends on, on one line.
std::string SettingsLine();

// The version, then each build setting on a line of its own.
std::string VersionText();

// How to call the program, each switch, the exit statuses, then VersionText.
std::string HelpText(SwitchStyle style);
