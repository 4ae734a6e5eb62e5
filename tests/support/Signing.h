#pragma once

#include "release/ReleaseCheck.h"

#include <string>

// The release metadata the publishing tool signs for an installer file:
// "product=reruruv-driver channel=… version=… size=<its size> file=<its name>".
std::string ReleaseComment(const std::string& file, const std::string& channel = "release",
                           const std::string& version = "2.0");

// Signs a file through the minisign tool with the given trusted comment and
// returns the whole .minisig file, base64, as the lookup answer carries it.
// key: "test" (the build's current key), "next" (its second key) or
// "stranger" (a key the program does not trust).
std::string SignRelease(const std::string& file, const std::string& trustedComment, const std::string& key = "test");

// SignRelease with the release comment of the file and the build's key.
std::string SignWithTestKey(const std::string& file);

// The lines of a .minisig file given as base64, and back.
std::string MinisigText(const std::string& base64);
std::string MinisigBase64(const std::string& text);

// The test build's public key lines: its current key and its next one.
std::string TestPublicKeyLine();
std::string NextPublicKeyLine();

// The release the lookup check passes on for file, signed with the build's
// key, as the test build checks it (any run kind, no floor, no expiry).
VerifiedRelease VerifiedReleaseOf(const std::string& file);
