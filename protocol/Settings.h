#pragma once

#include <cstddef>
#include <string>

namespace trv4 {

// Protocol settings. Read once from the environment, with built-in defaults:
//   TRV4_ACCESS_CODE  — DefaultAccessCode, five decimal digits
//   TRV4_P0_OPERAND   — ExpectedP0Operand, seven decimal digits
// A malformed value is ignored and the default kept.
const std::string& DefaultAccessCode();
const std::string& ExpectedP0Operand();

// Test hook: replace the settings for this process. Main thread only.
void OverrideProtocolSettings(const std::string& accessCode, const std::string& p0Operand);

// value when it is exactly `digits` decimal digits, otherwise fallback (also for null).
std::string DigitsSettingOr(const char* value, std::size_t digits, const std::string& fallback);

}  // namespace trv4
