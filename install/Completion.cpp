/*
 * Decides what becomes of a finished download: it is started only after its length and signature
 * agree with the signed release. Judge returns at the first check that fails, and Refuse logs the
 * reason on the way out. CompleteDownload then cleans up in one place, whichever check ended it.
 */
#include "install/Completion.h"

#include "install/InstallerFile.h"
#include "log/RunLog.h"

#include <string>

namespace {

InstallerOutcome Refuse(InstallerOutcome outcome, const std::string& why)
{
    runlog::Line(std::string(outcome == InstallerOutcome::INCOMPLETE ? "incomplete: " : "not verified: ") + why);
    return outcome;
}

InstallerOutcome Judge(InstallerFile& file, std::optional<std::int64_t> announcedLength,
                       const std::optional<VerifiedRelease>& release, const std::vector<std::string>& arguments)
{
    // Comes first because the checks below read the size and signature from release.
    if (!release)
        return Refuse(InstallerOutcome::NOT_VERIFIED, "no verified release metadata");
    // Compared before the file is looked at: a server announcing another length is not offering
    // the signed file, however much of it arrived.
    if (announcedLength && *announcedLength != release->size)
        return Refuse(InstallerOutcome::NOT_VERIFIED, "the server announced " + std::to_string(*announcedLength) +
                                                          " bytes, the signed size is " + std::to_string(release->size));
    // InstallerFile::Refuse also removes the file, so a refused download and one never written
    // both arrive here; IsRefused tells them apart.
    if (!file.IsCreated())
        return file.IsRefused() ? Refuse(InstallerOutcome::NOT_VERIFIED, "the server sent more than the signed size")
                                : Refuse(InstallerOutcome::INCOMPLETE, "no file was written");
    // Written whole, but it could not be held read-only as the file written.
    if (!file.Digest())
        return Refuse(InstallerOutcome::NOT_VERIFIED, "the written file could not be held for reading");
    const std::optional<std::int64_t> size = file.Size();
    const std::string sizes = (size ? std::to_string(*size) : std::string("unknown")) + " bytes written, signed size " +
                              std::to_string(release->size);
    // An announced length equals the signed size by now. With 1000 signed, 900 bytes or an unknown
    // size is INCOMPLETE; 1100 is INCOMPLETE too if 1000 was announced, but without an
    // announcement it passes on to the next check and is NOT_VERIFIED.
    if (!size || (announcedLength && *size != *announcedLength) || *size < release->size)
        return Refuse(InstallerOutcome::INCOMPLETE, sizes);
    if (*size > release->size)
        return Refuse(InstallerOutcome::NOT_VERIFIED, sizes);
    // Uses the digest stored when writing finished, so the file is not read again here.
    if (!VerifyDigest(*file.Digest(), release->signature))
        return Refuse(InstallerOutcome::NOT_VERIFIED, "the signature does not match the file (" + sizes + ")");
    runlog::Line("verified: the signature matches the file (" + sizes + ")");
    return file.Launch(arguments) ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
}

} // namespace

InstallerOutcome CompleteDownload(InstallerFile& file, std::optional<std::int64_t> announcedLength,
                                  const std::optional<VerifiedRelease>& release,
                                  const std::vector<std::string>& installerArguments)
{
    const InstallerOutcome outcome = Judge(file, announcedLength, release, installerArguments);
    // A running installer still needs its file; a verified one that could not be started is
    // removed as well.
    if (outcome != InstallerOutcome::STARTED)
        file.Remove();
    return outcome;
}
