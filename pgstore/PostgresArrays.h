#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trv4 {

// PostgreSQL array literals, to send a reading's many rows in one statement (unnest): each
// element quoted with " and \ escaped; a missing number is NULL.
std::string TextArray(const std::vector<std::string>& texts);
std::string NumberArray(const std::vector<std::optional<double>>& numbers);

}  // namespace trv4
