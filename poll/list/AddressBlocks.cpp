/*
 * Reads IP addresses and CIDR blocks from text and tells whether a block holds an address.
 * ParseIpAddress brings an address to one form, with a mapped IPv4 address folded to plain IPv4,
 * and ParseAddressBlock builds on it, so BlockHolds has just the family and the leading bits to
 * compare. Malformed text gives an empty result, not an exception.
 */
#include "poll/list/AddressBlocks.h"

#include <algorithm>

namespace trv4::poll {
namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Three digits at most keep the value under 1000, so it cannot overflow before it is held against
// max. Signs and blanks are refused.
std::optional<int> Decimal(std::string_view digits, int max) {
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;  // no octal look-alikes
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// Wants exactly four parts: a dot must follow each of the first three and not the last, so "1.2.3"
// and "1.2.3.4.5" both fail. On failure out may be partly written.
bool ParseV4(std::string_view text, std::uint8_t* out) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const bool last = part == 3;
        if (last != (dot == std::string_view::npos)) return false;
        const auto value = Decimal(last ? text : text.substr(0, dot), 255);
        if (!value) return false;
        out[part] = static_cast<std::uint8_t>(*value);
        if (!last) text.remove_prefix(dot + 1);
    }
    return true;
}

// Leading zeros are fine here, unlike in Decimal; four digits at most fit 16 bits.
std::optional<std::uint16_t> Hextet(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// The groups of one side of "::" (or of a whole address without it), an IPv4 tail allowed at
// the end of the right side; false when malformed.
bool Groups(std::string_view text, bool tailAllowed, std::vector<std::uint8_t>& out) {
    if (text.empty()) return true;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && tailAllowed &&
            group.find('.') != std::string_view::npos) {
            std::uint8_t v4[4];
            if (!ParseV4(group, v4)) return false;
            out.insert(out.end(), v4, v4 + 4);
            return true;
        }
        // A lone colon at either end leaves an empty group, which Hextet refuses: "1:" fails on
        // its second round.
        const auto value = Hextet(group);
        if (!value) return false;
        out.push_back(static_cast<std::uint8_t>(*value >> 8));
        out.push_back(static_cast<std::uint8_t>(*value & 0xff));
        if (colon == std::string_view::npos) return true;
        text.remove_prefix(colon + 1);
    }
}

bool ParseV6(std::string_view text, std::array<std::uint8_t, 16>& out) {
    const std::size_t gap = text.find("::");
    std::vector<std::uint8_t> left, right;
    if (gap == std::string_view::npos) {
        if (!Groups(text, true, left) || left.size() != 16) return false;
        std::copy(left.begin(), left.end(), out.begin());
        return true;
    }
    // Searching from gap + 1 refuses ":::" too, as its second pair overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    if (!Groups(text.substr(0, gap), false, left) || !Groups(text.substr(gap + 2), true, right))
        return false;
    if (left.size() + right.size() > 14) return false;  // "::" stands for one group at least
    out.fill(0);
    std::copy(left.begin(), left.end(), out.begin());
    // The right side is set against the end: "fe80::1" gives fe 80, twelve zero bytes, then 00 01.
    std::copy(right.begin(), right.end(), out.end() - static_cast<std::ptrdiff_t>(right.size()));
    return true;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
    IpAddress address;
    if (ParseV4(text, address.bytes.data())) return address;
    if (text.find(':') == std::string_view::npos || !ParseV6(text, address.bytes))
        return std::nullopt;
    address.v4 = false;
    if (std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), address.bytes.begin())) {
        std::copy(address.bytes.begin() + 12, address.bytes.end(), address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        address.v4 = true;
    }
    return address;
}

std::optional<AddressBlock> ParseAddressBlock(std::string_view text) {
    AddressBlock block;
    block.text = std::string(text);
    const std::size_t slash = text.find('/');
    const auto base = ParseIpAddress(text.substr(0, slash));
    if (!base) return std::nullopt;
    block.base = *base;
    const int bits = base->v4 ? 32 : 128;
    // A mapped address is written as IPv6, its prefix length too: the IPv4 part of it counts.
    const bool writtenV6 = text.substr(0, slash).find(':') != std::string_view::npos;
    const int writtenBits = writtenV6 ? 128 : 32;
    block.prefix = bits;
    if (slash != std::string_view::npos) {
        const auto prefix = Decimal(text.substr(slash + 1), writtenBits);
        if (!prefix) return std::nullopt;
        block.prefix = *prefix - (writtenBits - bits);
        if (block.prefix < 0) return std::nullopt;
    }
    // For a plain address the prefix equals bits, so there is nothing to check.
    for (int bit = block.prefix; bit < bits; ++bit)
        if (block.base.bytes[static_cast<std::size_t>(bit / 8)] & (0x80 >> (bit % 8)))
            return std::nullopt;
    return block;
}

bool BlockHolds(const AddressBlock& block, const IpAddress& address) {
    if (block.base.v4 != address.v4) return false;
    const int whole = block.prefix / 8;
    for (int i = 0; i < whole; ++i)
        if (block.base.bytes[static_cast<std::size_t>(i)] !=
            address.bytes[static_cast<std::size_t>(i)])
            return false;
    const int rest = block.prefix % 8;
    // A prefix on a byte boundary ends here; for /128 the next index would be past the array.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (block.base.bytes[static_cast<std::size_t>(whole)] & mask) ==
           (address.bytes[static_cast<std::size_t>(whole)] & mask);
}

bool AnyBlockHolds(const std::vector<AddressBlock>& blocks, const IpAddress& address) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const AddressBlock& block) { return BlockHolds(block, address); });
}

// Built on the first call and kept. Each text must parse, as the result is dereferenced without a
// test.
const std::vector<AddressBlock>& LocalAddressBlocks() {
    static const std::vector<AddressBlock> blocks = [] {
        std::vector<AddressBlock> out;
        for (const char* text :
             {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
              "169.254.0.0/16", "::1/128", "fc00::/7", "fe80::/10"})
            out.push_back(*ParseAddressBlock(text));
        return out;
    }();
    return blocks;
}

}  // namespace trv4::poll
