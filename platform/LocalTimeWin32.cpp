/*
 * Converts with localtime_s, which fills the caller's struct rather than shared storage.
 */
#include <ctime>

#include "platform/LocalTime.h"

namespace trv4 {

std::tm LocalTm(std::time_t t) {
    std::tm tm{};
    // A failed call sets the fields to -1, hence the fresh zeroed struct.
    if (localtime_s(&tm, &t) != 0) return std::tm{};
    return tm;
}

}  // namespace trv4
