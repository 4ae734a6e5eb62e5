#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

// Tells the waits of another thread to give up: one thread cancels, the
// waiting one learns it at once, whatever it waits on. A wait on the token
// itself is WaitFor; any other wait (a condition variable of its own, a
// socket poll) subscribes a wake-up with OnCancel for as long as it may
// block. Once cancelled, it stays so.
class CancelToken
{
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // From any thread; runs every subscribed wake-up before it returns.
    void Cancel();
    bool Cancelled() const { return m_cancelled.load(); }
    // Sleeps for duration, or less when cancelled meanwhile; true when
    // cancelled.
    bool WaitFor(std::chrono::steady_clock::duration duration) const;

    // While it lives, wake runs once when the token is cancelled (on the
    // cancelling thread), or at once when it already is. Destroying it
    // waits for a wake-up that is running, so what wake touches may go
    // right after.
    class Subscription
    {
    public:
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&&) = delete;
        ~Subscription();

    private:
        friend class CancelToken;
        Subscription(const CancelToken* token, std::list<std::function<void()>>::iterator entry)
            : m_token(token), m_entry(entry)
        {
        }
        const CancelToken* m_token;
        std::list<std::function<void()>>::iterator m_entry;
    };
    [[nodiscard]] Subscription OnCancel(std::function<void()> wake) const;

private:
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_woken;
    mutable std::list<std::function<void()>> m_wakes;
};
