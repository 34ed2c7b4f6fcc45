/*
 * Adds the kernel and user times of GetProcessTimes, joining each pair of 32-bit halves into one
 * tick count; a failed query yields 0.
 */
#include <windows.h>

#include "wine/ProcessCpuTime.h"

namespace trv4::test {

double ProcessCpuSeconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        const ULONGLONG ticks = (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime;
        return static_cast<double>(ticks) / 1e7;  // 100 ns ticks
    };
    return seconds(kernel) + seconds(user);
}

}  // namespace trv4::test
