#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace trv4 {

// The user's short date and long time formats as strftime patterns. Besides strftime's own
// conversions, "%-d", "%-m", "%-y", "%-H", "%-I", "%-M" and "%-S" write the number without a
// leading zero, on every platform.
struct DateTimeFormats {
    std::string shortDate = "%d.%m.%Y";
    std::string longTime = "%H:%M:%S";
};

// The user's formats: on Linux from the environment's locale (LC_TIME), on Windows from the
// user's regional settings; the defaults above where they cannot be had.
DateTimeFormats LocaleDateTimeFormats();

// Short date, then (unless the time is exactly 00:00:00) a blank and the long time. Local time.
std::string ReadingDate(std::chrono::system_clock::time_point when, const DateTimeFormats& formats);

// A Windows date or time picture ("dd.MM.yyyy", "H:mm:ss", "h:mm:ss tt", text in quotes) as a
// strftime pattern of the kind above. Empty when the picture holds nothing to format.
std::string StrftimeFromWindowsPicture(std::string_view picture);

}  // namespace trv4
