#pragma once

#include <ctime>

namespace trv4 {

// The broken-down local time of t, thread-safe (localtime_r or localtime_s); all fields zero
// when the platform cannot convert it.
std::tm LocalTm(std::time_t t);

// The year of the local clock now, the last a meter can have been made in; 0 when the platform
// cannot tell it.
int CurrentYear();

}  // namespace trv4
