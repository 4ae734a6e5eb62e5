#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The BLAKE2b-512 hash a minisign "ED" signature is made over.
using InstallerDigest = std::array<std::uint8_t, 64>;

// Hashes a file as it passes by, block after block.
class DigestBuilder
{
public:
    DigestBuilder();
    void Update(const void* data, std::size_t size);
    InstallerDigest Finish();

private:
    alignas(64) unsigned char m_state[384];
};
