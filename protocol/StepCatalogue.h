#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trv4 {

enum class RequestKind {
    WakeUp,           // WakeUpBuffer, 200 zero bytes
    Stored,           // fixed request bytes
    AccessCodeWrite,  // built from the exchange's AccessCode at send time
    Dynamic,          // the frame the caller prepared in the exchange's request buffer
};

enum class AcceptRule {
    Always,           // also when no reply comes
    Equals,           // whole reply text equals `expected`
    EqualsP0,         // whole reply equals the P0 message with ExpectedP0Operand and its BCC
    ContainsStxAddr,  // STX followed at once by `expected` occurs in the reply
    AnyReply,         // BytesReceived > 0
};

struct StepInfo {
    std::uint32_t number;
    RequestKind kind;
    std::string request;  // Stored: the bytes sent
    std::int32_t timeoutMs;
    AcceptRule rule;
    std::string expected;  // Equals: the reply; ContainsStxAddr: the address
};

// The step, or nothing for numbers outside 1-36 and 99-101.
std::optional<StepInfo> FindStep(std::uint32_t number);

// The P0 message the meter must send for the given operand: SOH "P0" STX "(" op ")" ETX BCC.
std::string P0Message(const std::string& operand);

// Applies the step's acceptance rule to a reply text (the receive buffer up to its first zero byte)
// and the byte count of the last read.
bool AcceptsReply(const StepInfo& step, const std::string& replyText, std::uint32_t bytesReceived);

}  // namespace trv4
