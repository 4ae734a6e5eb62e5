#pragma once

#include <cstdio>
#include <string>

// Opens path (UTF-8) for writing, created or emptied; null on failure.
std::FILE* OpenLogFile(const std::string& path);
