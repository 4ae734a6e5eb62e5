#pragma once

#include "release/Digest.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

// Hashes the blocks of a download on a thread of its own, so that receiving
// the next block and hashing the last one overlap: the download then takes
// the longer of the two instead of their sum. One block is hashed at a time;
// memory is the caller's buffers only.
class BlockHasher
{
public:
    BlockHasher();
    ~BlockHasher();
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    // Hands a block over and returns once the block before it is hashed: the
    // caller may then reuse that block's buffer, but not this one's until
    // the next Add or Finish.
    void Add(const void* data, std::size_t size);
    // Waits for the last block, then forgets every block so far: the next
    // Add is the first again.
    void Restart();
    // Waits for the last block; the digest of all blocks in order.
    InstallerDigest Finish();

private:
    void Run();

    DigestBuilder m_digest;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const void* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_pending = false;
    bool m_stopping = false;
    std::thread m_thread;
};
