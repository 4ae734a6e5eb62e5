#include "install/Completion.h"

#include "install/InstallerChecks.h"
#include "install/InstallerLauncher.h"

InstallerOutcome CompleteDownload(const wxString& path, std::int32_t announcedTotal,
                                  const std::optional<InstallerSignature>& signature)
{
    if (MeasureInstallerFile(path) != announcedTotal)
        return InstallerOutcome::INCOMPLETE;
    if (!signature || !VerifyInstallerFile(path, *signature)) {
        RemoveInstallerFile(path);
        return InstallerOutcome::NOT_VERIFIED;
    }
    return StartInstaller(path) ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
}
