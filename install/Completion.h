#pragma once

#include "release/ReleaseCheck.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>

enum class InstallerOutcome
{
    STARTED,
    INCOMPLETE,   // missing, or shorter than announced or signed
    NOT_VERIFIED, // another length than signed, or the signature fails
    NOT_STARTED,  // the system refused to start it
};

// The checks of a finished download, then the start. announcedLength is the
// server's Content-Length, none when it sent none. Every outcome but STARTED
// removes the file, so that nothing unchecked is left where a user could
// start it.
InstallerOutcome CompleteDownload(const wxString& path, std::optional<std::int64_t> announcedLength,
                                  const std::optional<VerifiedRelease>& release);
