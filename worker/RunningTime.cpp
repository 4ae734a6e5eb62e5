#include "worker/RunningTime.h"

#include <algorithm>

std::chrono::nanoseconds RunningTime::Advance(ClockReading now)
{
    // A clock that went back (it should not) counts nothing.
    const auto awake = std::max(now.awake - m_last.awake, std::chrono::nanoseconds::zero());
    const auto total = std::max(now.total - m_last.total, std::chrono::nanoseconds::zero());
    m_last = now;
    // Stopped: the awake clock ran on while nothing of ours could. Asleep:
    // the awake clock left it out, the total one did not.
    m_elapsed += awake > GAP ? std::chrono::nanoseconds(TICK) : awake;
    if (awake > GAP || total > GAP)
        m_gap = std::max({m_gap.value_or(total), awake, total});
    return m_elapsed;
}

std::optional<std::chrono::nanoseconds> RunningTime::TakeGap()
{
    const std::optional<std::chrono::nanoseconds> gap = m_gap;
    m_gap.reset();
    return gap;
}
