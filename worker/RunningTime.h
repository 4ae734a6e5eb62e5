#pragma once

#include <chrono>
#include <optional>

// One reading of the system's clocks. awake leaves out the time the system
// slept (Linux's CLOCK_MONOTONIC, Windows' unbiased interrupt time); total
// counts it (CLOCK_BOOTTIME, the tick count). Both run on while the process
// itself is stopped (SIGSTOP, a paused virtual machine).
struct ClockReading
{
    std::chrono::nanoseconds awake{0};
    std::chrono::nanoseconds total{0};
};

// The clocks now (RunningClock_posix.cpp, RunningClock_msw.cpp).
ClockReading ReadClocks();

// The time the program could run and try, from readings taken at least every
// TICK while it does: the download's budget is kept in it. A stretch between
// two readings longer than GAP is time it could not run (the process was
// stopped, the machine paused or asleep) and counts as one tick; the caller
// hears of it once, so that it tries again at once.
class RunningTime
{
public:
    static constexpr std::chrono::milliseconds TICK{100};
    static constexpr std::chrono::seconds GAP{2};

    explicit RunningTime(ClockReading start) : m_last(start) {}

    // The running time since the start, at this reading.
    std::chrono::nanoseconds Advance(ClockReading now);
    std::chrono::nanoseconds Elapsed() const { return m_elapsed; }
    // The longest gap since the last call (on the clock that counts sleep),
    // if one came: each gap is told once.
    std::optional<std::chrono::nanoseconds> TakeGap();

private:
    ClockReading m_last;
    std::chrono::nanoseconds m_elapsed{0};
    std::optional<std::chrono::nanoseconds> m_gap;
};
