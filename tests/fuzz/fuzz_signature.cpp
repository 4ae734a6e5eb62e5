// Public key and signature lines from outside.
#include "release/Signature.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::optional<PublicKey> key = DecodePublicKey(line);
    const PublicKey anyKey = key.value_or(PublicKey());
    const std::optional<InstallerSignature> signature = DecodeSignature(wxString::FromUTF8(line.c_str()), anyKey);
    if (signature && signature->key.keyId != anyKey.keyId)
        std::abort();
    return 0;
}
