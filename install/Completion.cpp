#include "install/Completion.h"

#include "install/InstallerChecks.h"
#include "install/InstallerLauncher.h"

namespace {

InstallerOutcome Judge(const wxString& path, std::optional<std::int64_t> announcedLength,
                       const std::optional<VerifiedRelease>& release)
{
    if (!release || (announcedLength && *announcedLength != release->size))
        return InstallerOutcome::NOT_VERIFIED;
    const std::optional<std::int64_t> size = MeasureInstallerFile(path);
    if (!size || (announcedLength && *size != *announcedLength) || *size < release->size)
        return InstallerOutcome::INCOMPLETE;
    if (*size > release->size || !VerifyInstallerFile(path, release->signature))
        return InstallerOutcome::NOT_VERIFIED;
    return StartInstaller(path) ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
}

} // namespace

InstallerOutcome CompleteDownload(const wxString& path, std::optional<std::int64_t> announcedLength,
                                  const std::optional<VerifiedRelease>& release)
{
    const InstallerOutcome outcome = Judge(path, announcedLength, release);
    if (outcome != InstallerOutcome::STARTED)
        RemoveInstallerFile(path);
    return outcome;
}
