/*
 * Decodes minisign public keys and signatures from base64 and verifies them with libsodium. Both
 * kinds open with two algorithm letters and an eight-byte key id, followed by the key or the
 * signature. DecodeSignature uses the id to choose among the given keys and stores the chosen one
 * with the signature, so both verify functions need no key list. A matching id proves nothing by
 * itself; only the verify functions do.
 */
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
    // Decoding stops without an error at a character outside base64, so the end is compared as
    // well as the length; otherwise trailing text would pass unnoticed.
    return length == N && end == text.data() + text.size();
}

} // namespace

std::optional<PublicKey> DecodePublicKey(const std::string& line)
{
    // 2 letters + 8 id bytes + 32 key bytes = 42.
    std::array<std::uint8_t, 42> raw{};
    if (!DecodeBase64(line, raw) || raw[0] != 'E' || raw[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.keyId.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

std::string KeyIdText(const PublicKey& key)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string id;
    // The id is stored lowest byte first, so it is written from the last byte back: 2A 01 followed
    // by six zero bytes becomes "12A" once its leading zeros are cut.
    for (size_t i = key.keyId.size(); i-- > 0;)
        id += {HEX[key.keyId[i] >> 4], HEX[key.keyId[i] & 15]};
    // For an id of zeros only, the search gives npos and the minimum keeps the last digit, "0".
    return id.substr(std::min(id.find_first_not_of('0'), id.size() - 1));
}

std::vector<PublicKey> DecodePublicKeys(const std::string& lines)
{
    std::vector<PublicKey> keys;
    size_t start = 0;
    for (;;) {
        const size_t comma = lines.find(',', start);
        // For the last entry comma is npos, and substr cuts the oversized count at the end of the
        // text. One entry that fails to decode, such as the empty one after a trailing comma,
        // empties the whole list.
        const std::optional<PublicKey> key = DecodePublicKey(lines.substr(start, comma - start));
        if (!key)
            return {};
        keys.push_back(*key);
        if (comma == std::string::npos)
            return keys;
        start = comma + 1;
    }
}

std::optional<InstallerSignature> DecodeSignature(const std::string& line, const std::vector<PublicKey>& keys)
{
    std::array<std::uint8_t, 74> raw{};
    // Case matters: signatures carry "ED", public keys "Ed".
    if (!DecodeBase64(line, raw) || raw[0] != 'E' || raw[1] != 'D')
        return std::nullopt;
    for (const PublicKey& key : keys) {
        if (std::equal(key.keyId.begin(), key.keyId.end(), raw.begin() + 2)) {
            InstallerSignature signature;
            signature.key = key;
            std::copy(raw.begin() + 10, raw.end(), signature.signature.begin());
            return signature;
        }
    }
    return std::nullopt;
}

bool VerifyDigest(const InstallerDigest& digest, const InstallerSignature& signature)
{
    if (sodium_init() < 0)
        return false;
    // The signed message is the 64-byte digest, not the file's own bytes.
    return crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                       signature.key.key.data()) == 0;
}

bool VerifyTrustedComment(const InstallerSignature& signature, const std::string& trustedComment,
                          const std::string& globalSignatureLine)
{
    std::array<std::uint8_t, 64> global{};
    if (!DecodeBase64(globalSignatureLine, global))
        return false;
    // Signature first, then comment, in the order they were signed; a comment taken from another
    // release's signature file therefore fails.
    std::string signedBytes(signature.signature.begin(), signature.signature.end());
    signedBytes += trustedComment;
    return crypto_sign_verify_detached(global.data(), reinterpret_cast<const unsigned char*>(signedBytes.data()),
                                       signedBytes.size(), signature.key.key.data()) == 0;
}
