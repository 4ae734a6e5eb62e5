#pragma once

#include "release/Digest.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A minisign Ed25519 public key: the second line of minisign.pub.
struct PublicKey
{
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// A minisign signature ("ED": Ed25519 over the BLAKE2b-512 hash of the file)
// and the key that made it.
struct InstallerSignature
{
    PublicKey key;
    std::array<std::uint8_t, 64> signature{};
};

std::optional<PublicKey> DecodePublicKey(const std::string& line);

// The key id as minisign prints it ("minisign public key BBC59068521431"):
// the little-endian number in upper-case hex, without leading zeros.
std::string KeyIdText(const PublicKey& key);

// Key lines separated by commas (the current key and the next one); empty
// when any entry is not a key.
std::vector<PublicKey> DecodePublicKeys(const std::string& lines);

// Decodes a signature line and accepts it only for "ED" and the key id of
// one of keys. The legacy "Ed" form is refused: it would need the whole file
// in memory.
std::optional<InstallerSignature> DecodeSignature(const std::string& line, const std::vector<PublicKey>& keys);

// True when signature is the signer's over a file with this digest.
bool VerifyDigest(const InstallerDigest& digest, const InstallerSignature& signature);

// minisign's global signature: the signer's over the file signature followed
// by the trusted comment, so the comment cannot be changed or moved to
// another file's signature.
bool VerifyTrustedComment(const InstallerSignature& signature, const std::string& trustedComment,
                          const std::string& globalSignatureLine);
