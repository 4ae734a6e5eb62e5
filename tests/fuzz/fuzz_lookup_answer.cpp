// The lookup answer as the network delivers it: decoding, the URL rule, the
// signature field and its decoding.
#include "server/LookupAnswer.h"
#include "server/Signature.h"
#include "server/UpdateServerClient.h"

#include <wx/mstream.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    wxMemoryInputStream in(data, size);
    wxString answer;
    ReadAnswerText(in, answer);

    const std::optional<wxString> url = ExtractInstallerUrl(answer);
    const std::optional<wxString> signature = ExtractSignatureField(answer);
    if (url && !url->empty() && answer.find(*url) == wxString::npos)
        std::abort(); // the URL is always a piece of the answer
    if (signature && !url)
        std::abort(); // no signature field without an installer URL
    if (signature) {
        static const PublicKey key{};
        (void)DecodeSignature(*signature, key);
    }
    return 0;
}
