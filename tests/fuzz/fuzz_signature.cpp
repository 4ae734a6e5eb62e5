// Public key and signature lines from outside.
#include "release/Signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The line's bytes, decoded apart from the code under test.
std::vector<std::uint8_t> Raw(const std::string& line)
{
    if (line.empty())
        return {};
    std::vector<std::uint8_t> raw(line.size());
    size_t length = 0;
    if (sodium_base642bin(raw.data(), raw.size(), line.data(), line.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    raw.resize(length);
    return raw;
}

} // namespace

// A key or signature is accepted only for the exact minisign layout, and what
// is accepted carries the bytes at their places in the line: the algorithm
// tag, then the key id, then the key or signature.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (sodium_init() < 0)
        std::abort();
    // The first byte picks the key id the signature must match.
    if (size < 1)
        return 0;
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::uint8_t> raw = Raw(line);

    if (const std::optional<PublicKey> key = DecodePublicKey(line)) {
        if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd' ||
            !std::equal(key->keyId.begin(), key->keyId.end(), raw.begin() + 2) ||
            !std::equal(key->key.begin(), key->key.end(), raw.begin() + 10))
            std::abort();
    }

    PublicKey signer;
    if (raw.size() >= 10 && (data[0] & 1))
        std::copy(raw.begin() + 2, raw.begin() + 10, signer.keyId.begin());
    if (const std::optional<InstallerSignature> signature = DecodeSignature(line, {signer})) {
        if (raw.size() != 74 || raw[0] != 'E' || raw[1] != 'D' ||
            !std::equal(signer.keyId.begin(), signer.keyId.end(), raw.begin() + 2) ||
            !std::equal(signature->signature.begin(), signature->signature.end(), raw.begin() + 10))
            std::abort();
    }
    return 0;
}
