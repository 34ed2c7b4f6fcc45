#pragma once

#include <optional>
#include <string>

namespace trv4 {

// The number a field's text holds ("12.5", "-3", "0012"), for the value columns and messages;
// nothing for any other text (dates, "ERROR", empty).
std::optional<double> NumberOfField(const std::string& text);

}  // namespace trv4
