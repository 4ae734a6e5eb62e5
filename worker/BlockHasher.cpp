#include "worker/BlockHasher.h"

BlockHasher::BlockHasher() : m_thread(&BlockHasher::Run, this) {}

BlockHasher::~BlockHasher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BlockHasher::Add(const void* data, std::size_t size)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending; });
    m_data = data;
    m_size = size;
    m_pending = true;
    lock.unlock();
    m_changed.notify_all();
}

void BlockHasher::Restart()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending; });
    m_digest = DigestBuilder();
}

InstallerDigest BlockHasher::Finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending; });
    return m_digest.Finish();
}

void BlockHasher::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        const void* data = m_data;
        const std::size_t size = m_size;
        lock.unlock();
        m_digest.Update(data, size);
        lock.lock();
        m_pending = false;
        m_changed.notify_all();
    }
}
