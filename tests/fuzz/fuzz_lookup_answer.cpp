// The lookup answer as the network delivers it: decoding, the URL rule, the
// signature field and its decoding.
#include "release/LookupAnswer.h"
#include "release/Signature.h"
#include "server/UpdateServerClient.h"

#include <wx/mstream.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    wxMemoryInputStream in(data, size);
    wxString answer;
    ReadAnswerText(in, answer);

    const std::optional<ReleaseRecord> release = ParseLookupAnswer(answer);
    if (release.has_value() != ExtractInstallerUrl(answer).has_value())
        std::abort(); // a record exactly when the answer names an installer
    if (!release)
        return 0;
    if (!release->installerUrl.empty() && answer.find(release->installerUrl) == wxString::npos)
        std::abort(); // the URL is always a piece of the answer
    if (release->signature) {
        static const PublicKey key{};
        (void)DecodeSignature(*release->signature, key);
    }
    return 0;
}
