#pragma once

#include <chrono>
#include <ctime>

#include "common/TempFolder.h"

namespace trv4::test {

// A moment given in local time, as the program's clock would report it.
inline std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour,
                                                       int minute, int second,
                                                       int milliseconds = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::milliseconds(milliseconds);
}

}  // namespace trv4::test
