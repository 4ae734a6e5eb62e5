#pragma once

#include "release/Signature.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>

enum class InstallerOutcome
{
    STARTED,
    INCOMPLETE,   // size differs from the announced total
    NOT_VERIFIED, // signature missing or wrong: the file was deleted
    NOT_STARTED,  // the system refused to start it
};

// Size check, then signature check, then start. A file that fails the
// signature check is deleted so that nothing can start it later.
InstallerOutcome CompleteDownload(const wxString& path, std::int32_t announcedTotal,
                                  const std::optional<InstallerSignature>& signature);
