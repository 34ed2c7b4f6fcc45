#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trv4::poll {

// A peer's IP address: IPv4 in the first four bytes, or IPv6 in all sixteen. An IPv4-mapped
// IPv6 address (::ffff:a.b.c.d) is taken as the IPv4 address it maps.
struct IpAddress {
    bool v4 = true;
    std::array<std::uint8_t, 16> bytes{};
};

// "10.1.2.3" or "fe80::1"; nothing when it is neither.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// A block of addresses in CIDR form: "10.0.0.0/8", "fc00::/7"; a plain address is its own
// block (/32, /128). Bits beyond the prefix must be zero, so a slip such as "10.1.2.3/8" is
// told instead of quietly letting in all of 10.0.0.0/8.
struct AddressBlock {
    IpAddress base;
    int prefix = 0;
    std::string text;  // as written
};
std::optional<AddressBlock> ParseAddressBlock(std::string_view text);

bool BlockHolds(const AddressBlock& block, const IpAddress& address);
bool AnyBlockHolds(const std::vector<AddressBlock>& blocks, const IpAddress& address);

// Where a list without listen_allow lets calls in from: loopback, the private ranges
// (RFC 1918, RFC 6598's shared 100.64.0.0/10, IPv6 unique local fc00::/7) and link-local.
const std::vector<AddressBlock>& LocalAddressBlocks();

}  // namespace trv4::poll
