#include "worker/BlockStage.h"

#include <utility>

BlockStage::BlockStage(Work work, const CancelToken& cancel) : m_work(std::move(work)), m_cancel(cancel) {}

BlockStage::~BlockStage()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_added.notify_one();
    m_thread.join();
}

bool BlockStage::Start(const ThreadStarter& start)
{
    std::optional<std::thread> thread = start([this] { Run(); });
    if (!thread)
        return false;
    m_thread = std::move(*thread);
    return true;
}

void BlockStage::Add(FilledBlock block)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.push_back(std::move(block));
    }
    m_added.notify_one();
}

void BlockStage::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
}

void BlockStage::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_added.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
        if (m_waiting.empty())
            return;
        FilledBlock block = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_busy = true;
        lock.unlock();
        if (!m_cancel.Cancelled())
            m_work(*block);
        // Back to the pool, if the other stage is done with it too.
        block.reset();
        lock.lock();
        m_busy = false;
        if (m_waiting.empty())
            m_done.notify_all();
    }
}
