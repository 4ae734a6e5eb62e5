#pragma once

#include <string>

// The log a run writes when its command line asks for one (/log FILE): one
// UTF-8 line per step, each starting with the UTC time. Safe from any thread;
// without an open log every call does nothing, so code logs unconditionally.
namespace runlog {

// Creates or empties the file at path (UTF-8) and keeps it open until Close;
// false when it cannot be written.
bool Open(const std::string& path);
bool IsOpen();
// Appends "2026-01-31T12:00:00.123Z text" and flushes, so the log is whole
// even when the process is killed. Line breaks and other control characters
// become \n, \xNN; bytes that are not UTF-8 become \xNN.
void Line(const std::string& text);
void Close();

// A URL or proxy setting without the user and password it may carry:
// "http://user:secret@proxy:8080" gives "http://proxy:8080".
std::string WithoutUserInfo(const std::string& url);
// The same for a proxy setting, which has no path: everything up to its last
// '@' goes, so a password holding an unencoded '/', '?' or '#' is not logged.
std::string WithoutProxyUserInfo(const std::string& proxy);

} // namespace runlog
