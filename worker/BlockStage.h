#pragma once

#include "net/CancelToken.h"
#include "worker/BlockPool.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// Starts body on a thread of its own: none when the system will not.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()> body)>;

// One step of a download's blocks done on a thread of its own, block after
// block in the order handed over, so that it overlaps with receiving the next
// blocks and with the other stage. Each block it holds stays out of the pool
// until it is done with it: the pool's size is how far it may lag behind.
class BlockStage
{
public:
    using Work = std::function<void(const Block& block)>;

    // Once cancel is cancelled, the blocks still waiting are let go undone.
    BlockStage(Work work, const CancelToken& cancel);
    // Does the blocks still waiting, then ends the thread.
    ~BlockStage();
    BlockStage(const BlockStage&) = delete;
    BlockStage& operator=(const BlockStage&) = delete;

    // False when its thread could not be started; nothing is done then.
    bool Start(const ThreadStarter& start);
    // Never waits: the blocks in the pool bound what can wait here.
    void Add(FilledBlock block);
    // Returns once every block handed over is done (or let go, when cancelled).
    void Wait();

private:
    void Run();

    Work m_work;
    const CancelToken& m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::condition_variable m_done;
    std::deque<FilledBlock> m_waiting;
    bool m_busy = false; // a block is being done
    bool m_stopping = false;
    std::thread m_thread;
};
