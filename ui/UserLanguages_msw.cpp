#include "ui/UserLanguages.h"

#include <windows.h>

#include <winnls.h>

std::vector<std::string> UserUiLanguages()
{
    // A list of names, each ended by a null character, the list by another.
    ULONG count = 0;
    ULONG length = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) || length == 0)
        return {};
    std::wstring names(length, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &length))
        return {};
    std::vector<std::string> languages;
    for (size_t start = 0; start < names.size() && names[start] != L'\0';) {
        const size_t end = names.find(L'\0', start);
        // Language names are ASCII ("de-DE", "zh-Hant-TW").
        std::string name;
        for (size_t i = start; i < end; ++i)
            name.push_back(names[i] < 0x80 ? static_cast<char>(names[i]) : '?');
        languages.push_back(name);
        start = end + 1;
    }
    return languages;
}
