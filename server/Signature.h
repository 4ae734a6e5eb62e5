#pragma once

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// A minisign Ed25519 public key: the second line of minisign.pub.
struct PublicKey
{
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature ("ED": Ed25519 over the BLAKE2b-512 hash of the file)
// made by one particular key.
struct InstallerSignature
{
    PublicKey key;
    std::array<std::uint8_t, 64> signature{};
};

std::optional<PublicKey> DecodePublicKey(const std::string& line);

// Decodes a signature line and accepts it only for "ED" and the key id of key.
// The legacy "Ed" form is refused: it would need the whole file in memory.
std::optional<InstallerSignature> DecodeSignature(const wxString& line, const PublicKey& key);

// The "sig=" field of a lookup answer: the first one after the ".exe" that
// ends the installer URL, up to the first character outside base64.
std::optional<wxString> ExtractSignatureField(const wxString& answer);

// Hashes the file in blocks (memory stays flat) and checks the signature.
bool VerifyInstallerFile(const wxString& path, const InstallerSignature& signature);

// The same check over bytes the caller reads, block by block, from a file it
// holds open: nothing is opened by name.
class InstallerVerifier
{
public:
    explicit InstallerVerifier(const InstallerSignature& signature);
    void Update(const void* data, size_t size);
    bool Verify();

private:
    InstallerSignature m_signature;
    alignas(64) unsigned char m_state[384];
    bool m_ready = false;
};
