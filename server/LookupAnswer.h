#pragma once

#include <wx/string.h>

#include <optional>

// The installer URL named by a lookup answer: from two characters after the
// first "url=" up to and including the first ".exe" of the whole answer, or
// to the end when that ".exe" is missing or stands before "url=". No value
// when "url=" is missing or opens the answer; an empty URL is a found one.
std::optional<wxString> ExtractInstallerUrl(const wxString& answer);
