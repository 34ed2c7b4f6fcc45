#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace trv4::web {

// A time key "YYYY-MM-DD hh:mm:ss" (anything after the seconds left out) as seconds since the
// epoch, read as UTC; nothing when it is not of that form.
std::optional<std::time_t> UtcSeconds(const std::string& key);

// The same key read as the local clock (a meter's records and marks).
std::optional<std::time_t> LocalSeconds(const std::string& key);

// The local time of t as a key "YYYY-MM-DD hh:mm:ss".
std::string LocalKey(std::time_t t);

// A UTC time key as the local time the result files write ("YYYY-MM-DD hh:mm:ss"); the text
// itself when it is not a time key.
std::string LocalFromUtc(const std::string& key);

// Whether text is a day "YYYY-MM-DD" of the calendar.
bool IsDay(const std::string& text);

// The day n days before day (n may be negative); day must pass IsDay.
std::string DayBefore(const std::string& day, int n);

}  // namespace trv4::web
