/*
 * Feeds each block to the digest on the stage's thread, and lets that thread run dry before
 * resetting or finishing the digest.
 */
#include "worker/BlockHasher.h"

BlockHasher::BlockHasher(std::size_t depth)
    : m_stage(depth, [this](const char* data, std::size_t size) { m_digest.Update(data, size); })
{
}

void BlockHasher::Restart()
{
    m_stage.Wait();
    m_digest = DigestBuilder();
}

InstallerDigest BlockHasher::Finish()
{
    m_stage.Wait();
    return m_digest.Finish();
}
