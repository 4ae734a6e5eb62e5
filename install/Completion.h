#pragma once

#include "install/InstallerFile.h"
#include "release/Digest.h"
#include "release/ReleaseCheck.h"

#include <string>
#include <vector>

enum class InstallerOutcome
{
    STARTED,
    NOT_VERIFIED, // the signature does not match the bytes written
    NOT_STARTED,  // the system refused to start it
};

// Whether the digest of the bytes written (the worker's) is the one the
// release's signature covers; the log says so.
bool IsTheSignedFile(const InstallerDigest& written, const VerifiedRelease& release);

struct CompletionResult
{
    InstallerOutcome outcome;
    InstallerFile::FileStatus launch; // the system's error when it refused to start it
};

// The end of a whole download: the digest of the bytes written (the worker's,
// file held read-only since) against the release's signature, then the start
// of that very file, with installerArguments. Every outcome but STARTED
// removes the file, so that nothing unchecked is left where a user could
// start it.
CompletionResult CompleteDownload(InstallerFile& file, const InstallerDigest& written, const VerifiedRelease& release,
                                  const std::vector<std::string>& installerArguments = {});
