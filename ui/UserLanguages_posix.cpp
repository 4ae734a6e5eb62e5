/*
 * Reads the four locale variables, null for an unset one, and leaves their weighing to
 * PreferredLanguagesFromVariables.
 */
#include "ui/UserLanguages.h"

#include "ui/LanguageChoice.h"

#include <cstdlib>

std::vector<std::string> UserUiLanguages()
{
    return PreferredLanguagesFromVariables(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                           std::getenv("LANG"));
}
