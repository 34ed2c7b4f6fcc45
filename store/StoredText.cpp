/*
 * Converts between values and the texts kept for them: UTC times to the second or millisecond, and
 * lists joined into one string. UtcMillisecondsText builds on UtcText, and the two situation
 * functions share one separator so that each undoes the other.
 */
#include "store/StoredText.h"

#include <cstdio>

namespace trv4 {
namespace {

constexpr const char* kSituationSeparator = "; ";

}  // namespace

std::string UtcText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so times before 1970 work too: half a second before it gives
    // 1969-12-31 23:59:59.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<std::chrono::system_clock::time_point> TimeOfUtcText(const std::string& text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    char end = 0;
    // PostgreSQL may add fractions of a second: they are dropped.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &end) < 6)
        return std::nullopt;
    // A text that stops after the seconds leaves end at 0. "10:20:30.25" passes as 10:20:30, while
    // "10:20:30+02" is refused.
    if (end != 0 && end != '.') return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // Second 60, a leap second, is accepted and runs over: 23:59:60 becomes 00:00:00 of the next
    // day.
    if (!date.ok() || h > 23 || mi > 59 || se > 60 || h < 0 || mi < 0 || se < 0)
        return std::nullopt;
    return sys_days{date} + hours{h} + minutes{mi} + seconds{se};
}

std::string UtcMillisecondsText(std::chrono::system_clock::time_point when) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(when);
    // The rest lies from 0 to under one second and is cut, not rounded, so it stays within 999.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - whole).count();
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
    return UtcText(whole) + fraction;
}

std::string Joined(const std::vector<std::string>& texts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? separator : "") + texts[i];
    return out;
}

// The separator must not be empty, or start would never advance. "a; " split at "; " gives "a" and
// an empty part.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

std::string JoinedSituations(const std::vector<std::string>& situations) {
    return Joined(situations, kSituationSeparator);
}

std::vector<std::string> SplitSituations(const std::string& text) {
    return Split(text, kSituationSeparator);
}

}  // namespace trv4
