// The lookup answer as the network delivers it: the URL rule, the signature
// file and the signed release metadata.
#include "release/LookupAnswer.h"
#include "release/Minisig.h"
#include "release/ReleaseCheck.h"
#include "release/ReleaseMetadata.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string answer(reinterpret_cast<const char*>(data), size);

    const std::optional<ReleaseRecord> release = ParseLookupAnswer(answer);
    if (release.has_value() != ExtractInstallerUrl(answer).has_value())
        std::abort(); // a record exactly when the answer names an installer
    if (!release)
        return 0;
    if (!release->installerUrl.empty() && answer.find(release->installerUrl) == std::string::npos)
        std::abort(); // the URL is always a piece of the answer
    if (release->minisig) {
        if (const std::optional<MinisigFile> minisig = ParseMinisigFile(*release->minisig)) {
            if (const std::optional<ReleaseMetadata> metadata = ParseTrustedComment(minisig->trustedComment)) {
                if (metadata->size < 0 || metadata->size > 2147483647 || !IsVersion(metadata->version))
                    std::abort(); // only what the checks rely on is accepted
            }
        }
        // No key is trusted here: nothing from outside may pass, whatever
        // URL the transport would take.
        ReleasePolicy policy;
        policy.fetchable = [](const std::string&) { return true; };
        if (CheckRelease(*release, policy).refusal == ReleaseRefusal::NONE)
            std::abort();
    }
    return 0;
}
