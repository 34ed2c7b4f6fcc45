/*
 * Raises the soft limit of open files and leaves the hard one alone. With a soft limit of 256, a
 * hard one of 4096 and 10000 wanted, the result is 4096.
 */
#include <sys/resource.h>

#include <algorithm>

#include "sim/DescriptorLimit.h"

namespace trv4::sim {

std::size_t RaiseDescriptorLimit(std::size_t wanted) {
    rlimit limit{};
    // Zero means that the limit could not be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        const rlim_t raised = limit.rlim_max == RLIM_INFINITY
                                  ? static_cast<rlim_t>(wanted)
                                  : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
        rlimit want = limit;
        want.rlim_cur = raised;
        if (::setrlimit(RLIMIT_NOFILE, &want) == 0) limit.rlim_cur = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace trv4::sim
