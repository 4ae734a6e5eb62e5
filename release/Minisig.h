#pragma once

#include <optional>
#include <string>

// The lines of a minisign signature file that carry meaning.
struct MinisigFile
{
    std::string signatureLine;       // base64: "ED", key id, file signature
    std::string trustedComment;      // the text after "trusted comment: "
    std::string globalSignatureLine; // base64: signature over both of the above
};

// Reads "untrusted comment: …", the signature line, "trusted comment: …" and
// the global signature line, each ended by a line break (the last one may
// be missing). None for anything else.
std::optional<MinisigFile> ParseMinisigFile(const std::string& text);
