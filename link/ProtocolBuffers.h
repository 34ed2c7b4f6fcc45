#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace trv4 {

constexpr std::size_t kProtocolBufferSize = 1024;
constexpr std::size_t kWakeUpLength = 200;

// The last completed read, followed by zero bytes. Written by the receive thread, read by
// the engine and the readers; both sides go through the lock so a reader sees one whole read.
class ReceiveBuffer {
public:
    // Zeroes all 1024 bytes and copies the read (at most 1024 bytes) to the start.
    void Replace(const std::uint8_t* data, std::size_t count);
    // The bytes up to the first zero byte (all 1024 when there is none).
    std::string Text() const;
    std::array<std::uint8_t, kProtocolBufferSize> Bytes() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::array<std::uint8_t, kProtocolBufferSize> bytes_{};
};

// The wake-up request: 200 zero bytes, never changed.
inline constexpr std::array<std::uint8_t, kWakeUpLength> WakeUpBuffer{};

// The bytes up to the first zero byte (all of them when there is none).
std::string TextUpToZero(const std::uint8_t* bytes, std::size_t size);

}  // namespace trv4
