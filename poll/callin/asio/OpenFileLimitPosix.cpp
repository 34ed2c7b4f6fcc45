/*
 * Lifts the soft descriptor limit to the hard one and reports the limit then in force, which is
 * the old one when setrlimit refuses.
 */
#include <sys/resource.h>

#include "poll/callin/asio/OpenFileLimit.h"

namespace trv4::poll {

long RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<long>(limit.rlim_cur);
}

}  // namespace trv4::poll
