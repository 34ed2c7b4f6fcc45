/*
 * Computes the ceiling for one archive reading: the announced count, a fixed allowance for the
 * archive's number and the whole periods elapsed.
 */
#include "reading/ArchiveGrowth.h"

#include <algorithm>

namespace trv4 {

std::int64_t MostRecordsWhileRead(int archive, std::int32_t announced,
                                  std::chrono::steady_clock::duration elapsed) {
    using namespace std::chrono;
    const auto per = [&](hours period) {
        // The division drops a started period: 90 minutes make 1 hour and 0 days. A negative
        // duration counts as zero.
        return static_cast<std::int64_t>(std::max(elapsed, steady_clock::duration::zero()) /
                                         period);
    };
    std::int64_t added = 0;
    switch (archive) {
        case 0:
            added = 1 + per(hours(1));
            break;
        case 1:
            added = 1 + per(hours(24));
            break;
        case 2:
            added = 1 + per(hours(24 * 28));
            break;
        default:
            added = 5 + per(hours(1));
            break;
    }
    // A negative count is taken as 0; the 64-bit sum cannot overflow from a large announced one.
    return std::max<std::int64_t>(announced, 0) + added;
}

}  // namespace trv4
