/*
 * Converts between time keys, seconds since the epoch and calendar days. Reading goes through
 * Parts, which relies on Day and Digits to check the form strictly before a number is used;
 * writing goes through KeyOf. UtcSeconds and LocalSeconds accept the same keys and differ only in
 * the clock they assume. LocalSeconds and LocalKey depend on the time zone of the process.
 */
#include "web/TimeText.h"

#include <chrono>
#include <cstdio>

#include "platform/LocalTime.h"

namespace trv4::web {
namespace {

using namespace std::chrono;

struct KeyParts {
    year_month_day day;
    int hour = 0, minute = 0, second = 0;
};

// On false, value may hold the digits read so far, so callers must not use it then.
bool Digits(const std::string& text, std::size_t from, std::size_t count, int& value) {
    if (from + count > text.size()) return false;
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<year_month_day> Day(const std::string& text) {
    int y = 0, m = 0, d = 0;
    // Only the first ten characters are looked at, so a full time key passes too; IsDay adds the
    // check of the length.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, y) ||
        !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d))
        return std::nullopt;
    // The type is written std::chrono::day because the variable day already hides it here.
    const year_month_day day{year{y}, month{static_cast<unsigned>(m)},
                             std::chrono::day{static_cast<unsigned>(d)}};
    // Refuses days the calendar lacks, such as 2023-02-29.
    if (!day.ok()) return std::nullopt;
    return day;
}

std::optional<KeyParts> Parts(const std::string& key) {
    const auto day = Day(key);
    KeyParts parts;
    // The length is tested before the separators are indexed. Second 60 is let through for leap
    // seconds; in UtcSeconds 23:59:60 becomes the next midnight.
    if (!day || key.size() < 19 || key[10] != ' ' || key[13] != ':' || key[16] != ':' ||
        !Digits(key, 11, 2, parts.hour) || !Digits(key, 14, 2, parts.minute) ||
        !Digits(key, 17, 2, parts.second) || parts.hour > 23 || parts.minute > 59 ||
        parts.second > 60)
        return std::nullopt;
    parts.day = *day;
    return parts;
}

std::string KeyOf(const std::tm& tm) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

std::optional<std::time_t> UtcSeconds(const std::string& key) {
    const auto parts = Parts(key);
    if (!parts) return std::nullopt;
    const sys_seconds t =
        sys_days{parts->day} + hours{parts->hour} + minutes{parts->minute} + seconds{parts->second};
    return static_cast<std::time_t>(t.time_since_epoch().count());
}

std::optional<std::time_t> LocalSeconds(const std::string& key) {
    const auto parts = Parts(key);
    if (!parts) return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(parts->day.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(parts->day.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(parts->day.day()));
    tm.tm_hour = parts->hour;
    tm.tm_min = parts->minute;
    tm.tm_sec = parts->second;
    // Lets mktime decide whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime reports failure as -1, so the one real second with that value is also given as
    // nothing.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

std::string LocalKey(std::time_t t) {
    return KeyOf(LocalTm(t));
}

std::string LocalFromUtc(const std::string& key) {
    const auto t = UtcSeconds(key);
    return t ? LocalKey(*t) : key;
}

bool IsDay(const std::string& text) {
    return text.size() == 10 && Day(text).has_value();
}

std::string DayBefore(const std::string& day, int n) {
    const auto parsed = Day(day);
    if (!parsed) return day;
    // Counting in sys_days carries over months and leap years: 2024-03-01 less 1 day is
    // 2024-02-29.
    const year_month_day before{sys_days{*parsed} - days{n}};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(before.year()),
                  static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
    return text;
}

}  // namespace trv4::web
