#pragma once

#include <cstddef>
#include <string>

#include "protocol/BlockCheck.h"
#include "protocol/ReplyEnd.h"

namespace trv4 {

// Protocol settings. Read once from the environment, with built-in defaults:
//   TRV4_ACCESS_CODE  — DefaultAccessCode, five decimal digits
//   TRV4_P0_OPERAND   — ExpectedP0Operand, seven decimal digits
//   TRV4_REPLY_END    — ReplyEndSetting: "frame" (default) or "silence"
//   TRV4_BLOCK_CHECK  — BlockCheckSetting: "verify", or anything else for the default
// A malformed value is ignored and the default kept.
const std::string& DefaultAccessCode();
const std::string& ExpectedP0Operand();
// How the reading procedures' ports end a reply.
ReplyEndRule ReplyEndSetting();
// Whether the window and trv4-read verify block checks (trv4-poll always does).
BlockCheckRule BlockCheckSetting();

// Test hooks: replace the settings for this process. Main thread only.
void OverrideProtocolSettings(const std::string& accessCode, const std::string& p0Operand);
void OverrideReplyEnd(ReplyEndRule rule);
void OverrideBlockCheck(BlockCheckRule rule);

// value when it is exactly `digits` decimal digits, otherwise fallback (also for null).
std::string DigitsSettingOr(const char* value, std::size_t digits, const std::string& fallback);
// Silence for exactly "silence", otherwise (also for null) Frame.
ReplyEndRule ReplyEndSettingOf(const char* value);

}  // namespace trv4
