#include "poll/batch/FutureRecords.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/LocalTime.h"

namespace trv4::poll {
namespace {

using namespace std::chrono;

// "dddd-dd-dd?dd:dd:dd" with digits where digits belong and separator between date and time.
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

int Number(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// The moment a shaped text names, read as if it were UTC; nothing for no real date and time.
std::optional<sys_seconds> Moment(const std::string& text, char separator) {
    if (!IsShaped(text, separator)) return std::nullopt;
    const year_month_day date{year(Number(text, 0, 4)),
                              month(static_cast<unsigned>(Number(text, 5, 2))),
                              day(static_cast<unsigned>(Number(text, 8, 2)))};
    const int hour = Number(text, 11, 2);
    const int minute = Number(text, 14, 2);
    const int second = Number(text, 17, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

std::string Key(sys_seconds moment) {
    const auto dayStart = floor<days>(moment);
    const year_month_day date{dayStart};
    const hh_mm_ss<seconds> time{moment - dayStart};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// The box's local clock as the meter would show it.
sys_seconds LocalMoment(system_clock::time_point now) {
    const std::tm tm = LocalTm(system_clock::to_time_t(now));
    const year_month_day date{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                              day(static_cast<unsigned>(tm.tm_mday))};
    return sys_days(date) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
}

}  // namespace

std::string LatestBelievableKey(const std::string& meterClock, system_clock::time_point boxNow) {
    sys_seconds limit = LocalMoment(boxNow) + days(1);
    if (const auto clock = Moment(meterClock, ',')) limit = std::min(limit, *clock + hours(1));
    return Key(limit);
}

bool IsFutureKey(const std::string& key, const std::string& latestBelievable) {
    if (!Moment(key, ' ')) return true;
    return key > latestBelievable;
}

}  // namespace trv4::poll
