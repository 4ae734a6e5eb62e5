#pragma once

#include <functional>
#include <string>
#include <vector>

// What another local user can put at a path in a directory both may write
// to (the temporary one), before a run of the user's opens it, each made
// with a file of the victim's beside it as its target.
struct Planted
{
    const char* name;
    std::function<void(const std::string& path, const std::string& target)> make;
    bool needsRoot = false;
};

extern const std::vector<Planted> PLANTED_AT_A_PATH;

// Whether this process can make the row; when not, says why on stdout.
bool CanPlant(const Planted& row);

// Whether path is a regular file itself: not a link, and never a FIFO,
// which a read would wait on.
bool IsRegularFile(const std::string& path);
