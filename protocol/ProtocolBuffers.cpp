#include "protocol/ProtocolBuffers.h"

#include <algorithm>

namespace trv4 {

namespace {

template <std::size_t N>
std::string TextUpToZero(const std::array<std::uint8_t, N>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

}  // namespace

ReceiveBuffer RxBuffer;

std::array<std::uint8_t, kProtocolBufferSize> TxBuffer{};
std::int32_t TxLength = 0;
const std::array<std::uint8_t, kWakeUpLength> WakeUpBuffer{};
std::int32_t ReplyTimeout = 0;

void ReceiveBuffer::Replace(const std::uint8_t* data, std::size_t count) {
    const std::size_t n = data == nullptr ? 0 : std::min(count, bytes_.size());
    std::lock_guard lock(mutex_);
    bytes_.fill(0);
    std::copy_n(data, n, bytes_.begin());
}

std::string ReceiveBuffer::Text() const {
    std::lock_guard lock(mutex_);
    return TextUpToZero(bytes_);
}

std::array<std::uint8_t, kProtocolBufferSize> ReceiveBuffer::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void ReceiveBuffer::Clear() {
    std::lock_guard lock(mutex_);
    bytes_.fill(0);
}

std::string TxBufferText() {
    return TextUpToZero(TxBuffer);
}

}  // namespace trv4
