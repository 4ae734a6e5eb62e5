/*
 * Passes blocks from a calling thread to a thread of its own through a ring guarded by one mutex.
 * Add queues behind the oldest block, Run works on the oldest, and Wait returns once the ring is
 * empty. m_added wakes the thread and m_done the caller.
 */
#include "worker/BlockStage.h"

#include <utility>

// The thread is the last member, so everything Run uses is built before it starts.
BlockStage::BlockStage(std::size_t depth, Work work)
    : m_work(std::move(work)), m_ring(depth), m_thread(&BlockStage::Run, this)
{
}

BlockStage::~BlockStage()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_added.notify_one();
    m_thread.join();
}

void BlockStage::Add(const char* data, std::size_t size)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_waiting < m_ring.size(); });
    // With 4 slots, m_first at 3 and 2 waiting, the block goes into slot 1.
    m_ring[(m_first + m_waiting) % m_ring.size()] = Block{data, size};
    // The thread sleeps only when nothing waits: one wake-up then.
    if (++m_waiting == 1)
        m_added.notify_one();
}

void BlockStage::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_waiting == 0; });
}

void BlockStage::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_added.wait(lock, [this] { return m_waiting > 0 || m_stopping; });
        // A stop request alone does not end the loop; the blocks still waiting are done first.
        if (m_waiting == 0)
            return;
        const Block block = m_ring[m_first];
        // The work runs unlocked so that Add can queue meanwhile. The block still counts as
        // waiting, which keeps its slot from being reused and Wait from returning early.
        lock.unlock();
        m_work(block.data, block.size);
        lock.lock();
        m_first = (m_first + 1) % m_ring.size();
        --m_waiting;
        // One wake-up is enough only while a single thread calls Add and Wait.
        m_done.notify_one();
    }
}
