#pragma once

#include "net/CancelToken.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One block of a download: up to the pool's block size of the file's bytes.
struct Block
{
    std::unique_ptr<char[]> bytes;
    size_t size = 0; // the bytes that hold the file's
};

class BlockPool;

// Gives a lent block back to its pool.
struct BlockReturn
{
    BlockPool* pool = nullptr;
    void operator()(Block* block) const;
};

// A block lent to the one thread that fills it: nobody else holds it.
using FillingBlock = std::unique_ptr<Block, BlockReturn>;
// A filled block, read by the stages that write and hash it; const, so no
// holder can change it. It goes back to the pool when the last holder lets
// it go, and only then can it be filled again: the bytes hashed are the
// bytes written, however far either stage lags behind.
using FilledBlock = std::shared_ptr<const Block>;

// The download's transfer buffers, allocated once, lent out in turn.
class BlockPool
{
public:
    using Allocate = std::function<std::unique_ptr<char[]>()>;
    // count blocks, each from allocate; IsComplete false when one could not be had.
    BlockPool(size_t count, const Allocate& allocate);
    // Every lent block must be back before the pool goes.
    ~BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    bool IsComplete() const { return m_complete; }
    // A block nobody holds, once one is back; null when cancel ends the wait.
    FillingBlock Take(const CancelToken& cancel);
    // Hands a filled block on for reading.
    static FilledBlock Share(FillingBlock block) { return FilledBlock(std::move(block)); }

private:
    friend struct BlockReturn;
    void GiveBack(Block* block);

    std::vector<std::unique_ptr<Block>> m_blocks;
    bool m_complete = true;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<Block*> m_free;
};
