#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ReceiveBuffer.h"

namespace trv4 {

constexpr std::size_t kWakeUpLength = 200;

// Request buffer: the request last sent, or the frame a reader built for a dynamic step.
// Main thread only.
extern std::array<std::uint8_t, kProtocolBufferSize> TxBuffer;
extern std::int32_t TxLength;

// The wake-up request: 200 zero bytes, never changed.
extern const std::array<std::uint8_t, kWakeUpLength> WakeUpBuffer;

// Time-out in ms of the request sent last; main thread only.
extern std::int32_t ReplyTimeout;

// Text of TxBuffer up to its first zero byte.
std::string TxBufferText();

}  // namespace trv4
