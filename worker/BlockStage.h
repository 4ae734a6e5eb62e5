#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One step of a download's blocks done on a thread of its own, block after
// block in the order handed over, so that it overlaps with receiving the next
// blocks. Up to `depth` blocks wait, so that a slow moment on either side is
// made up later instead of stalling the other. Memory is the caller's buffers.
class BlockStage
{
public:
    using Work = std::function<void(const char* data, std::size_t size)>;

    BlockStage(std::size_t depth, Work work);
    // Does the blocks still waiting, then ends the thread.
    ~BlockStage();
    BlockStage(const BlockStage&) = delete;
    BlockStage& operator=(const BlockStage&) = delete;

    // Waits until fewer than depth blocks wait, then hands this one over. Its
    // buffer is the stage's until the block is done: with depth + 1 buffers
    // used in turn, the next one to be filled is done with once this returns.
    void Add(const char* data, std::size_t size);
    // Returns once every block handed over is done.
    void Wait();

private:
    struct Block
    {
        const char* data;
        std::size_t size;
    };
    void Run();

    Work m_work;
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::condition_variable m_done;
    // The blocks handed over and not yet done, the oldest at m_first.
    std::vector<Block> m_ring;
    std::size_t m_first = 0;
    std::size_t m_waiting = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
