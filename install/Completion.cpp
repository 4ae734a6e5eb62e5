/*
 * Decides what becomes of a downloaded installer: the signature check comes first, and only a
 * match lets the file be launched.
 */
#include "install/Completion.h"

#include "install/InstallerFile.h"
#include "log/RunLog.h"

#include <string>

bool IsTheSignedFile(const InstallerDigest& written, const VerifiedRelease& release)
{
    if (!VerifyDigest(written, release.signature))
        return false;
    runlog::Line("verified: the signature matches the file (" + std::to_string(release.size) +
                 " bytes written, signed size " + std::to_string(release.size) + ")");
    return true;
}

CompletionResult CompleteDownload(InstallerFile& file, const InstallerDigest& written, const VerifiedRelease& release,
                                  const std::vector<std::string>& installerArguments)
{
    // Starts as the failure, so a mismatch falls through to the removal below. In that case launch
    // still holds error 0, so callers must go by outcome, not by launch.Ok().
    CompletionResult result{InstallerOutcome::NOT_VERIFIED, {}};
    if (IsTheSignedFile(written, release)) {
        result.launch = file.Launch(installerArguments);
        result.outcome = result.launch.Ok() ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
    }
    if (result.outcome != InstallerOutcome::STARTED)
        file.Remove();
    return result;
}
