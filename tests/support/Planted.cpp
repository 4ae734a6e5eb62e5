#include "Planted.h"

#include "Processes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

const std::vector<Planted> PLANTED_AT_A_PATH = {
    {"a link to a file of the user's",
     [](const std::string& path, const std::string& target) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
    {"a link to nothing yet",
     [](const std::string& path, const std::string& target) {
         ASSERT_EQ(symlink((target + ".new").c_str(), path.c_str()), 0);
     }},
    {"a hard link to a file of the user's",
     [](const std::string& path, const std::string& target) { ASSERT_EQ(link(target.c_str(), path.c_str()), 0); }},
    {"a FIFO nobody reads",
     [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
    {"a directory", [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
    {"a file of another user's, writable by all",
     [](const std::string& path, const std::string&) {
         WriteFile(path, "theirs\n");
         ASSERT_EQ(chmod(path.c_str(), 0666), 0);
         ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
     },
     true},
};

bool CanPlant(const Planted& row)
{
    if (!row.needsRoot || geteuid() == 0)
        return true;
    std::cout << "  skipped: " << row.name << " (only root can give a file to another user)\n";
    return false;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
