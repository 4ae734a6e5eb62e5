#pragma once

#include "server/ServerEndpoint.h"

#include <string>

// The settings fixed when the program was built; nothing is read at run time.
ServerEndpoint UpdateServer();
std::string InstallerPublicKeyLine();
