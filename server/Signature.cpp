/*
 * Checks an installer against a minisign signature. ExtractSignatureField cuts the signature text
 * from a lookup answer, DecodeSignature ties it to a decoded public key, and InstallerVerifier
 * hashes the file's bytes and checks the signature over that hash. Bytes go to Update in file
 * order, followed by a single Verify; VerifyInstallerFile does this for a file on disk.
 */
#include "server/Signature.h"

#include "server/NativePath.h"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace {

template <size_t N>
bool DecodeBase64(const std::string& text, std::array<std::uint8_t, N>& out)
{
    // Returns 1 when already initialised, so only a negative result is a failure.
    if (sodium_init() < 0)
        return false;
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // With an end pointer given, libsodium stops at the first foreign character and still reports
    // success, so leftover text has to be caught here.
    return length == N && end == text.data() + text.size();
}

bool IsBase64Char(wxUniChar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

} // namespace

std::optional<PublicKey> DecodePublicKey(const std::string& line)
{
    // 2 bytes of tag, 8 of key id, 32 of key.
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
    // The id only tells which key is meant; the proof comes in Verify.
    if (!std::equal(key.keyId.begin(), key.keyId.end(), raw.begin() + 2))
        return std::nullopt;
    InstallerSignature signature;
    signature.key = key;
    std::copy(raw.begin() + 10, raw.end(), signature.signature.begin());
    return signature;
}

std::optional<wxString> ExtractSignatureField(const wxString& answer)
{
    const int urlAt = answer.Find("url=");
    const int exeAt = answer.Find(".exe");
    // A missing ".exe" gives -1, which is below urlAt and so refused too.
    if (urlAt < 1 || exeAt < urlAt)
        return std::nullopt;
    const size_t sigAt = answer.find("sig=", static_cast<size_t>(exeAt) + 4);
    if (sigAt == wxString::npos)
        return std::nullopt;
    size_t end = sigAt + 4;
    while (end < answer.length() && IsBase64Char(answer[end]))
        ++end;
    return answer.substr(sigAt + 4, end - sigAt - 4);
}

static_assert(sizeof(crypto_generichash_state) <= 384, "InstallerVerifier::m_state is too small");

InstallerVerifier::InstallerVerifier(const InstallerSignature& signature) : m_signature(signature)
{
    m_ready = sodium_init() >= 0 &&
              crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state), nullptr, 0,
                                      crypto_generichash_BYTES_MAX) == 0;
}

void InstallerVerifier::Update(const void* data, size_t size)
{
    if (m_ready)
        crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state),
                                  static_cast<const unsigned char*>(data), static_cast<unsigned long long>(size));
}

bool InstallerVerifier::Verify()
{
    if (!m_ready)
        return false;
    // Finishing uses up the hash state: a second Verify returns false and a later Update does
    // nothing.
    m_ready = false;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state), hash, sizeof hash);
    return crypto_sign_verify_detached(m_signature.signature.data(), hash, sizeof hash, m_signature.key.key.data()) == 0;
}

bool VerifyInstallerFile(const wxString& path, const InstallerSignature& signature)
{
    std::ifstream file(NativePath(path), std::ios::binary);
    if (!file)
        return false;
    InstallerVerifier verifier(signature);
    std::vector<char> block(1 << 20);
    while (file) {
        // The last read is usually short and sets the fail bit; gcount still tells how many bytes
        // are valid.
        file.read(block.data(), static_cast<std::streamsize>(block.size()));
        verifier.Update(block.data(), static_cast<size_t>(file.gcount()));
    }
    // A loop ended by a read error has not reached eof, so a partly read file is refused.
    return file.eof() && verifier.Verify();
}
