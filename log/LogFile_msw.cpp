#include "LogFile.h"

#include <windows.h>

#include <cstdio>

std::FILE* OpenLogFile(const std::string& path)
{
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return nullptr;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length);
    // "N": not inherited by the installer, which could otherwise keep it open.
    return _wfopen(wide.c_str(), L"wbN");
}
