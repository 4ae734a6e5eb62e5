#pragma once

#include <string>

// The log a run writes when its command line asks for one (/log FILE): one
// UTF-8 line per step, each starting with the UTC time. Safe from any thread;
// without an open log every call does nothing, so code logs unconditionally.
namespace runlog {

// Opens the file at path (UTF-8) as LogFile.h says, writes firstLine as Line
// does and keeps the file open until Close: a log is to be had once its
// first line is in it. False when it cannot be had, with why ("the log PATH
// cannot be written: ...") for the caller to tell; nothing on stderr.
bool Open(const std::string& path, const std::string& firstLine, std::string& why);
bool IsOpen();
// Appends "2026-01-31T12:00:00.123Z text" in one write, so the log is whole
// even when the process is killed; text is escaped (LogText.h) but for its
// backslashes, so no text can split a line. False when the line could not be
// written: the first such failure is told once on stderr, and later lines are
// still tried. True without an open log.
bool Line(const std::string& text);
void Close();

} // namespace runlog
