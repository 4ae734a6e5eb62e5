#pragma once

#include <cstdio>
#include <string>

// Opens path (UTF-8) for writing, emptied, as a log file of this user's
// alone: a new file is readable by its user only, and what is there already
// is used only when it is a regular file with no other link, owned by the
// user, reached without following a link. A log path often lies in a
// directory others may write to (the temporary one), where another user can
// plant a link, a FIFO, a hard link or a file of theirs first. Nothing is
// emptied before those checks, and nothing blocks. Null on failure, with why
// in words.
std::FILE* OpenLogFile(const std::string& path, std::string& why);

// Cuts the file back to size bytes and goes on writing there: what a write
// that failed halfway left of its line goes.
void CutLogFileBack(std::FILE* file, long size);
