#include "worker/RunningTime.h"

#include <time.h>

namespace {

std::chrono::nanoseconds Read(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

ClockReading ReadClocks()
{
#ifdef CLOCK_BOOTTIME
    return {Read(CLOCK_MONOTONIC), Read(CLOCK_BOOTTIME)};
#else
    // Without a clock that counts sleep, a stop still shows on the other.
    const auto awake = Read(CLOCK_MONOTONIC);
    return {awake, awake};
#endif
}
