#pragma once

#include <ctime>

namespace trv4 {

// The broken-down local time of t, thread-safe (localtime_r or localtime_s); all fields zero
// when the platform cannot convert it.
std::tm LocalTm(std::time_t t);

}  // namespace trv4
