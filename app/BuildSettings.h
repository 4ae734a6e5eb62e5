#pragma once

#include "server/ServerEndpoint.h"

#include <chrono>
#include <string>

// The settings fixed when the program was built; nothing is read at run time.
// The program's own version: what tells two builds apart.
std::string ProgramVersion();
ServerEndpoint UpdateServer();
// How long a broken download goes on without progress: in an unattended
// run, and in a run with its window and boxes, whose user can close the
// window whenever they want.
std::chrono::seconds DownloadRetryBudget();
std::chrono::seconds InteractiveRetryBudget();
// One or two minisign public key lines separated by a comma.
std::string InstallerPublicKeyLines();
std::string MinimumInstallerVersion();
