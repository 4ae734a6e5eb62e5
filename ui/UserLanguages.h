#pragma once

#include <string>
#include <vector>

// The user's UI languages as the system keeps them, most wanted first, in
// the form ChooseCatalog reads: on Windows the preferred UI languages
// ("de-AT", "en-US"), elsewhere what the locale variables say.
std::vector<std::string> UserUiLanguages();
