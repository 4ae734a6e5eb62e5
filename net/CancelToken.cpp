#include "net/CancelToken.h"

void CancelToken::Cancel()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled.exchange(true))
        return;
    // Under the lock: a subscription that ends meanwhile waits for its wake-up.
    for (const std::function<void()>& wake : m_wakes)
        wake();
    m_woken.notify_all();
}

bool CancelToken::WaitFor(std::chrono::steady_clock::duration duration) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_woken.wait_for(lock, duration, [this] { return m_cancelled.load(); });
}

CancelToken::Subscription CancelToken::OnCancel(std::function<void()> wake) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_cancelled) {
        lock.unlock();
        wake();
        return Subscription(nullptr, {});
    }
    m_wakes.push_front(std::move(wake));
    return Subscription(this, m_wakes.begin());
}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : m_token(other.m_token), m_entry(other.m_entry)
{
    other.m_token = nullptr;
}

CancelToken::Subscription::~Subscription()
{
    if (!m_token)
        return;
    const std::lock_guard<std::mutex> lock(m_token->m_mutex);
    m_token->m_wakes.erase(m_entry);
}
