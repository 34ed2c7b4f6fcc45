/*
 * Formats whole seconds as clock text; ElapsedText first takes the remainder of a day, so 90061
 * seconds give 25:01:01 from ClockText but 01:01:01 from ElapsedText.
 */
#include "reading/ElapsedText.h"

#include <algorithm>
#include <cstdio>

namespace trv4 {

std::string ClockText(std::chrono::seconds duration) {
    const long long total = std::max<long long>(0, duration.count());
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

std::string ElapsedText(std::chrono::seconds sinceStart) {
    return ClockText(sinceStart % std::chrono::hours(24));
}

}  // namespace trv4
