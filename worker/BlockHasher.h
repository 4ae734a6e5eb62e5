#pragma once

#include "release/Digest.h"
#include "worker/BlockStage.h"

#include <cstddef>

// Hashes the blocks of a download on a thread of its own (a BlockStage), so
// that the download takes the longer of receiving and hashing instead of
// their sum.
class BlockHasher
{
public:
    explicit BlockHasher(std::size_t depth);

    // As BlockStage::Add.
    void Add(const char* data, std::size_t size) { m_stage.Add(data, size); }
    // Waits for the blocks handed over, then forgets every block so far: the
    // next Add is the first again.
    void Restart();
    // Waits for the blocks handed over; the digest of all blocks in order.
    InstallerDigest Finish();

private:
    DigestBuilder m_digest;
    BlockStage m_stage;
};
