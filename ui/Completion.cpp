/*
 * Decides what becomes of a finished download: size is compared first, then the signature, and
 * only a file that passes both is started. One overload works on a path, the other on an
 * InstallerFile, whose writing must end before its size and content are checked. The first step
 * that fails sets the outcome, which OutcomeMessage turns into the text of a box.
 */
#include "ui/Completion.h"

#include "install/InstallerFile.h"
#include "server/NativePath.h"
#include "ui/InstallerLauncher.h"
#include "ui/Messages.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <fstream>

std::int32_t MeasureInstallerFile(const wxString& path)
{
    std::fstream file(NativePath(path), std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open())
        return -1;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (!file || end < 0)
        return -1;
    // Goes through unsigned types to keep the low 32 bits: 3221225472 bytes come out as
    // -1073741824.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(end)));
}

InstallerOutcome CompleteDownload(const wxString& path, std::int32_t announcedTotal,
                                  const std::optional<InstallerSignature>& signature)
{
    if (MeasureInstallerFile(path) != announcedTotal)
        return InstallerOutcome::INCOMPLETE;
    if (!signature || !VerifyInstallerFile(path, *signature)) {
        // Silences the toolkit's log message should the removal fail; the outcome is NOT_VERIFIED
        // either way.
        wxLogNull quiet;
        wxRemoveFile(path);
        return InstallerOutcome::NOT_VERIFIED;
    }
    return StartInstaller(path) ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
}

InstallerOutcome CompleteDownload(InstallerFile& file, std::int32_t announcedTotal,
                                  const std::optional<InstallerSignature>& signature)
{
    // Nothing was written (the file could not be created): as the size says.
    if (!file.IsCreated())
        return InstallerOutcome::INCOMPLETE;
    if (!file.FinishWriting())
        return InstallerOutcome::NOT_VERIFIED;
    if (file.Size() != announcedTotal)
        return InstallerOutcome::INCOMPLETE;
    bool verified = false;
    if (signature) {
        InstallerVerifier verifier(*signature);
        // Verify runs only after ReadAll succeeds, so a read error ends like a wrong signature.
        verified = file.ReadAll([&verifier](const void* data, size_t size) { verifier.Update(data, size); }) &&
                   verifier.Verify();
    }
    if (!verified) {
        file.Remove();
        return InstallerOutcome::NOT_VERIFIED;
    }
    return file.Launch() ? InstallerOutcome::STARTED : InstallerOutcome::NOT_STARTED;
}

wxString OutcomeMessage(InstallerOutcome outcome)
{
    switch (outcome) {
    case InstallerOutcome::INCOMPLETE:
        return msg::INCOMPLETE;
    case InstallerOutcome::NOT_VERIFIED:
        return msg::NOT_VERIFIED;
    case InstallerOutcome::NOT_STARTED:
        return msg::NOT_STARTED;
    case InstallerOutcome::STARTED:
        break;
    }
    // STARTED has no text: the result is empty.
    return wxString();
}
