#include "worker/RunningTime.h"

#include <windows.h>

namespace {

using QueryUnbiasedInterruptTimeFn = BOOL(WINAPI*)(PULONGLONG);

// Windows 7 and later; looked up, so that the program still loads without it.
QueryUnbiasedInterruptTimeFn UnbiasedInterruptTime()
{
    static const QueryUnbiasedInterruptTimeFn query = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<QueryUnbiasedInterruptTimeFn>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "QueryUnbiasedInterruptTime")))
                      : nullptr;
    }();
    return query;
}

} // namespace

ClockReading ReadClocks()
{
    // The tick count goes on while the machine sleeps; the unbiased
    // interrupt time (100 ns units) does not.
    const std::chrono::nanoseconds total = std::chrono::milliseconds(GetTickCount64());
    ULONGLONG unbiased = 0;
    const QueryUnbiasedInterruptTimeFn query = UnbiasedInterruptTime();
    if (!query || !query(&unbiased))
        return {total, total};
    return {std::chrono::nanoseconds(unbiased * 100), total};
}
