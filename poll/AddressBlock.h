#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trv4::poll {

// A block of IP addresses written "10.0.0.0/24", "fd00::/8" or as one plain address, and
// whether an address lies in it. IPv4 is kept as IPv4-mapped IPv6 (::ffff:a.b.c.d), so a
// peer that an IPv6 socket shows as ::ffff:10.0.0.5 matches "10.0.0.0/24".
class AddressBlock {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The block, or nothing when the text is not one (host bits set beyond the prefix are
    // refused: "10.0.0.1/24" is most likely a mistake).
    static std::optional<AddressBlock> Parse(std::string_view text);
    // An address in the text asio writes ("1.2.3.4", "::ffff:1.2.3.4", "2001:db8::1"); nothing
    // when it is not one.
    static std::optional<Bytes> ParseAddress(std::string_view text);

    bool Contains(const Bytes& address) const;
    bool Contains(std::string_view address) const;

private:
    Bytes network_{};
    int prefix_ = 0;  // of the 128 bits
};

}  // namespace trv4::poll
