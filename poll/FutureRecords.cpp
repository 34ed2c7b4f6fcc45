/*
 * Turns the meter's clock reading into the latest time key a record may carry, and tests record
 * keys against that limit. Both texts are first checked position by position; the limit is then
 * worked out with calendar arithmetic and printed in the keys' own form, so that a key is compared
 * with it as plain text.
 */
#include "poll/FutureRecords.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace trv4::poll {
namespace {

// "dddd-dd-dd?dd:dd:dd" with digits where digits belong and sep between date and time.
bool IsShaped(const std::string& text, char separator) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        const char wanted = i == 10 ? separator : shape[i];
        if (wanted == 'd' ? !digit : text[i] != wanted) return false;
    }
    return true;
}

// Only for text that IsShaped has passed, as neither digits nor the string's end are checked here.
int Number(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace

std::optional<std::string> LatestBelievableKey(const std::string& meterClock) {
    using namespace std::chrono;
    if (!IsShaped(meterClock, ',')) return std::nullopt;
    const year_month_day date{year(Number(meterClock, 0, 4)),
                              month(static_cast<unsigned>(Number(meterClock, 5, 2))),
                              day(static_cast<unsigned>(Number(meterClock, 8, 2)))};
    const int hour = Number(meterClock, 11, 2);
    const int minute = Number(meterClock, 14, 2);
    const int second = Number(meterClock, 17, 2);
    // The shape alone still admits 2024-02-30 or 25:00:00; such a clock gives no limit.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const sys_seconds clock = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    // The hour may carry into the next day, month or year: 2024-12-31,23:30:00 gives 2025-01-01
    // 00:30:00.
    const sys_seconds limit = clock + hours(1);
    const auto limitDay = floor<days>(limit);
    const year_month_day limitDate{limitDay};
    const hh_mm_ss<seconds> time{limit - limitDay};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d",
                  static_cast<int>(limitDate.year()), static_cast<unsigned>(limitDate.month()),
                  static_cast<unsigned>(limitDate.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

bool IsFutureKey(const std::string& key, const std::optional<std::string>& latestBelievable) {
    if (!IsShaped(key, ' ')) return true;
    // With fixed widths, leading zeros and the largest unit first, text order is time order. A key
    // equal to the limit is still believed, and without a limit so is every well-shaped key.
    return latestBelievable && key > *latestBelievable;
}

}  // namespace trv4::poll
