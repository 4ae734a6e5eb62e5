#pragma once

#include "release/Digest.h"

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

// True when signature is the signer's over a file with this digest.
bool VerifyDigest(const InstallerDigest& digest, const InstallerSignature& signature);
