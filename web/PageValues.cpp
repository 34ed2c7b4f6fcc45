/*
 * Turns raw query values and stored time keys into the numbers and texts that pages show. Bad
 * query input throws BadQuery, while unreadable times fall back to an empty result or, in
 * ShownUtc, to the stored text.
 */
#include "web/PageValues.h"

#include <cstdio>

#include "web/TimeText.h"

namespace trv4::web {

std::optional<long long> WholeQueryValue(const QueryValues& query, const std::string& name,
                                         long long least, long long most) {
    const std::string text = QueryValue(query, name);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        // Testing value before it grows stops a long run of digits early. With most = 100, "1000"
        // leaves the loop as 1000 and fails the range check below, while "10000" is refused at its
        // last digit. A sign is refused too.
        if (c < '0' || c > '9' || value > most)
            throw BadQuery(name + " must be a whole number from " + std::to_string(least) + " to " +
                           std::to_string(most));
        value = value * 10 + (c - '0');
    }
    if (value < least || value > most)
        throw BadQuery(name + " must be a whole number from " + std::to_string(least) + " to " +
                       std::to_string(most));
    return value;
}

std::string ShownUtc(const SqlValue& utc) {
    if (!utc || utc->empty()) return "—";
    return LocalFromUtc(utc->substr(0, 19));
}

std::optional<long long> LagHours(const std::string& mark, std::time_t now) {
    const auto t = LocalSeconds(mark);
    if (!t) return std::nullopt;
    // Division cuts toward zero: 7199 seconds give 1, and a mark half an hour ahead gives 0.
    return (static_cast<long long>(now) - static_cast<long long>(*t)) / 3600;
}

std::string SecondsBetween(const std::string& from, const std::string& to) {
    const auto a = UtcSeconds(from);
    const auto b = UtcSeconds(to);
    if (!a || !b) return "";
    // Milliseconds where the store keeps them ("hh:mm:ss.sss").
    const auto millis = [](const std::string& key) {
        if (key.size() < 23 || key[19] != '.') return 0;
        return (key[20] - '0') * 100 + (key[21] - '0') * 10 + (key[22] - '0');
    };
    // From 10:00:00.900 to 10:00:02.200 is 2000 + 200 - 900 = 1300 ms, shown as "1.3".
    const long long ms = (static_cast<long long>(*b) - static_cast<long long>(*a)) * 1000 +
                         millis(to) - millis(from);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace trv4::web
