/*
 * Joins the whole seconds and nanoseconds of the process-wide CPU clock into one number.
 */
#include <time.h>

#include "wine/ProcessCpuTime.h"

namespace trv4::test {

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace trv4::test
