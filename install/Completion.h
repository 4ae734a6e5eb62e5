#pragma once

#include "release/ReleaseCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class InstallerFile;

enum class InstallerOutcome
{
    STARTED,
    INCOMPLETE,   // missing, or shorter than announced or signed
    NOT_VERIFIED, // another length than signed or refused, the signature fails, or the file could not be held
    NOT_STARTED,  // the system refused to start it
};

// The checks of a finished download, then the start, all through the file
// held since its creation: nothing is opened by name. announcedLength is the
// server's Content-Length, none when it sent none. Every outcome but STARTED
// removes the file, so that nothing unchecked is left where a user could
// start it. A verified installer is started with installerArguments.
InstallerOutcome CompleteDownload(InstallerFile& file, std::optional<std::int64_t> announcedLength,
                                  const std::optional<VerifiedRelease>& release,
                                  const std::vector<std::string>& installerArguments = {});
