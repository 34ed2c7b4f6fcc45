#pragma once

// How the stores write what is not a number: times as UTC text, lists as joined text.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace trv4 {

// "yyyy-mm-dd hh:mm:ss" in UTC, which sorts as the time does.
std::string UtcText(std::chrono::system_clock::time_point when);
// The moment an UtcText names (PostgreSQL's timestamps read back alike); nothing for any other
// text.
std::optional<std::chrono::system_clock::time_point> TimeOfUtcText(const std::string& text);
// The same with milliseconds: "yyyy-mm-dd hh:mm:ss.sss".
std::string UtcMillisecondsText(std::chrono::system_clock::time_point when);

std::string Joined(const std::vector<std::string>& texts, const std::string& separator);

// The parts between separators; none for an empty text.
std::vector<std::string> Split(const std::string& text, const std::string& separator);

// A record's abnormal situations as the column abnormal keeps them: joined by "; ".
std::string JoinedSituations(const std::vector<std::string>& situations);
std::vector<std::string> SplitSituations(const std::string& text);

}  // namespace trv4
