#include "worker/BlockPool.h"

void BlockReturn::operator()(Block* block) const
{
    pool->GiveBack(block);
}

BlockPool::BlockPool(size_t count, const Allocate& allocate)
{
    for (size_t i = 0; i < count && m_complete; ++i) {
        auto block = std::make_unique<Block>();
        block->bytes = allocate();
        m_complete = block->bytes != nullptr;
        m_free.push_back(block.get());
        m_blocks.push_back(std::move(block));
    }
}

FillingBlock BlockPool::Take(const CancelToken& cancel)
{
    // Subscribed outside the pool's lock, which the wake-up takes.
    const CancelToken::Subscription wake = cancel.OnCancel([this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_returned.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_returned.wait(lock, [&] { return !m_free.empty() || cancel.Cancelled(); });
    if (cancel.Cancelled())
        return FillingBlock(nullptr, BlockReturn{this});
    Block* block = m_free.back();
    m_free.pop_back();
    block->size = 0;
    return FillingBlock(block, BlockReturn{this});
}

void BlockPool::GiveBack(Block* block)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(block);
    }
    m_returned.notify_one();
}
