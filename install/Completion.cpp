#include "install/Completion.h"

#include "install/InstallerFile.h"

namespace {

InstallerOutcome Judge(InstallerFile& file, std::optional<std::int64_t> announcedLength,
                       const std::optional<VerifiedRelease>& release)
{
    if (!release || (announcedLength && *announcedLength != release->size))
        return InstallerOutcome::NOT_VERIFIED;
    if (!file.IsCreated())
        return file.IsRefused() ? InstallerOutcome::NOT_VERIFIED : InstallerOutcome::INCOMPLETE;
    // Written whole, but it could not be held read-only as the file written.
    if (!file.Digest())
        return InstallerOutcome::NOT_VERIFIED;
    const std::optional<std::int64_t> size = file.Size();
    if (!size || (announcedLength && *size != *announcedLength) || *size < release->size)
        return InstallerOutcome::INCOMPLETE;
    if (*size > release->size || !VerifyDigest(*file.Digest(), release->signature))
        return InstallerOutcome::NOT_VERIFIED;
    return file.Launch() ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
}

} // namespace

InstallerOutcome CompleteDownload(InstallerFile& file, std::optional<std::int64_t> announcedLength,
                                  const std::optional<VerifiedRelease>& release)
{
    const InstallerOutcome outcome = Judge(file, announcedLength, release);
    if (outcome != InstallerOutcome::STARTED)
        file.Remove();
    return outcome;
}
