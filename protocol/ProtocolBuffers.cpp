/*
 * Defines the transmit buffer, its length, the all-zero wake-up block and the reply time-out as
 * globals.
 */
#include "protocol/ProtocolBuffers.h"

#include <algorithm>

namespace trv4 {

std::array<std::uint8_t, kProtocolBufferSize> TxBuffer{};
std::int32_t TxLength = 0;
const std::array<std::uint8_t, kWakeUpLength> WakeUpBuffer{};
std::int32_t ReplyTimeout = 0;

std::string TxBufferText() {
    // Without a zero byte the whole buffer is returned.
    const auto end = std::find(TxBuffer.begin(), TxBuffer.end(), std::uint8_t{0});
    return std::string(TxBuffer.begin(), end);
}

}  // namespace trv4
