#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/ReceiveBuffer.h"

namespace trv4 {

constexpr std::size_t kWakeUpLength = 200;

// The wake-up request: 200 zero bytes, never changed.
inline constexpr std::array<std::uint8_t, kWakeUpLength> WakeUpBuffer{};

}  // namespace trv4
