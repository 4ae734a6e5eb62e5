#include "release/Signature.h"

#include <sodium.h>

#include <algorithm>

namespace {

template <size_t N>
bool DecodeBase64(const std::string& text, std::array<std::uint8_t, N>& out)
{
    if (sodium_init() < 0)
        return false;
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == N && end == text.data() + text.size();
}

} // namespace

std::optional<PublicKey> DecodePublicKey(const std::string& line)
{
    std::array<std::uint8_t, 42> raw{};
    if (!DecodeBase64(line, raw) || raw[0] != 'E' || raw[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.keyId.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

std::optional<InstallerSignature> DecodeSignature(const wxString& line, const PublicKey& key)
{
    std::array<std::uint8_t, 74> raw{};
    if (!DecodeBase64(std::string(line.utf8_str()), raw) || raw[0] != 'E' || raw[1] != 'D')
        return std::nullopt;
    if (!std::equal(key.keyId.begin(), key.keyId.end(), raw.begin() + 2))
        return std::nullopt;
    InstallerSignature signature;
    signature.key = key;
    std::copy(raw.begin() + 10, raw.end(), signature.signature.begin());
    return signature;
}

bool VerifyDigest(const InstallerDigest& digest, const InstallerSignature& signature)
{
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                       signature.key.key.data()) == 0;
}
