#pragma once

#include <optional>
#include <string>

// What a lookup answer names: the installer and the material to check it by.
struct ReleaseRecord
{
    std::string installerUrl;           // UTF-8; may be empty: the answer's own rule decides
    std::optional<std::string> minisig; // the installer's .minisig file, from "minisig="
};

// The lookup answer (its bytes, UTF-8) read once. No record when the answer
// names no installer (no "url=", or "url=" opening the answer).
std::optional<ReleaseRecord> ParseLookupAnswer(const std::string& answer);

// The installer URL named by a lookup answer: from two characters after the
// first "url=" up to and including the first ".exe" of the whole answer, or
// to the end when that ".exe" is missing or stands before "url=". No value
// when "url=" is missing or opens the answer; an empty URL is a found one.
std::optional<std::string> ExtractInstallerUrl(const std::string& answer);
