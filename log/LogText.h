#pragma once

#include <string>
#include <vector>

// Texts as the run log shows them. Anything that came from outside the
// program (the update server, a URL, an argument) goes through one of these
// before it is logged, so that it can neither split or reorder a line nor
// leave a secret in the file.
namespace runlog {

// text with everything that could end, split or reorder a line, or hide
// what it holds, written as an escape: C0 controls (a line break as \n,
// others \xNN), DEL and bytes that are not UTF-8 as \xNN; C1 controls,
// U+2028, U+2029 and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) as \u{NNNN}. With escapeBackslash the
// backslash itself becomes \\, so that a reader can tell an escape from the
// same characters sent as they are: every text from outside is logged so.
std::string Escaped(const std::string& text, bool escapeBackslash = true);

// A URL as the log shows it: no user and password, each query value
// replaced by "..." (the names kept), no fragment, escaped as above:
// "http://u:p@host/a.exe?token=x&v=" gives "http://host/a.exe?token=...&v=".
std::string RedactedUrl(const std::string& url);

// Arguments as the log shows them: each in double quotes, with a quote or a
// backslash inside it escaped (\" and \\), the rest escaped as above; "none"
// when there are none.
std::string QuotedArguments(const std::vector<std::string>& arguments);

// A URL or proxy setting without the user and password it may carry:
// "http://user:secret@proxy:8080" gives "http://proxy:8080".
std::string WithoutUserInfo(const std::string& url);
// The same for a proxy setting, which has no path: everything up to its last
// '@' goes, so a password holding an unencoded '/', '?' or '#' is not logged.
std::string WithoutProxyUserInfo(const std::string& proxy);

} // namespace runlog
