#pragma once

#include <chrono>
#include <string>

namespace trv4 {

// The user's short date and long time formats as strftime patterns.
struct DateTimeFormats {
    std::string shortDate = "%d.%m.%Y";
    std::string longTime = "%H:%M:%S";
};

// Formats from the environment's locale (LC_TIME); falls back to the defaults above.
DateTimeFormats LocaleDateTimeFormats();

// Short date, then (unless the time is exactly 00:00:00) a blank and the long time. Local time.
std::string ReadingDate(std::chrono::system_clock::time_point when, const DateTimeFormats& formats);

}  // namespace trv4
