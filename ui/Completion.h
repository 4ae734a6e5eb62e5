#pragma once

#include "server/Signature.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>

class InstallerFile;

// The installer file's size by seeking to its end, as a signed 32-bit value
// (low 32 bits of the position); -1 when it cannot be opened for reading and
// writing or the seek fails. Never reads the file.
std::int32_t MeasureInstallerFile(const wxString& path);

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

// The same through the file held since its creation: writing ends, then size
// and signature are checked through the reopened handle, which stays open
// while the installer is started. A file that could not be held read-only is
// NOT_VERIFIED.
InstallerOutcome CompleteDownload(InstallerFile& file, std::int32_t announcedTotal,
                                  const std::optional<InstallerSignature>& signature);

// The message box text for an outcome other than STARTED.
wxString OutcomeMessage(InstallerOutcome outcome);
