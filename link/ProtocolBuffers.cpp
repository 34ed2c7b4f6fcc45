/*
 * Holds the latest read in a fixed zero-padded array; a mutex guards each access, and readers
 * receive copies.
 */
#include "link/ProtocolBuffers.h"

#include <algorithm>

namespace trv4 {

std::string TextUpToZero(const std::uint8_t* bytes, std::size_t size) {
    const auto end = std::find(bytes, bytes + size, std::uint8_t{0});
    return std::string(bytes, end);
}

void ReceiveBuffer::Replace(const std::uint8_t* data, std::size_t count) {
    // Null data counts as an empty read, and bytes beyond the array are dropped.
    const std::size_t n = data == nullptr ? 0 : std::min(count, bytes_.size());
    std::lock_guard lock(mutex_);
    // Clears the tail of a longer earlier read, which Text would otherwise append.
    bytes_.fill(0);
    std::copy_n(data, n, bytes_.begin());
}

std::string ReceiveBuffer::Text() const {
    std::lock_guard lock(mutex_);
    return TextUpToZero(bytes_.data(), bytes_.size());
}

std::array<std::uint8_t, kProtocolBufferSize> ReceiveBuffer::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void ReceiveBuffer::Clear() {
    std::lock_guard lock(mutex_);
    bytes_.fill(0);
}

}  // namespace trv4
