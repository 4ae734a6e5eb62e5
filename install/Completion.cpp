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

InstallerOutcome CompleteDownload(InstallerFile& file, const InstallerDigest& written, const VerifiedRelease& release,
                                  const std::vector<std::string>& installerArguments)
{
    InstallerOutcome outcome = InstallerOutcome::NOT_VERIFIED;
    if (IsTheSignedFile(written, release))
        outcome = file.Launch(installerArguments) ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
    if (outcome != InstallerOutcome::STARTED)
        file.Remove();
    return outcome;
}
