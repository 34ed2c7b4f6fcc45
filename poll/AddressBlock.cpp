#include "poll/AddressBlock.h"

#include <vector>

namespace trv4::poll {
namespace {

constexpr int kMappedPrefix = 96;  // ::ffff:0:0/96 holds the IPv4 addresses

bool ParseNumber(std::string_view text, int base, unsigned largest, unsigned& value) {
    if (text.empty() || text.size() > (base == 10 ? 3u : 4u)) return false;
    value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * static_cast<unsigned>(base) + digit;
    }
    // "010" is octal to some readers: refused rather than read either way.
    if (base == 10 && text.size() > 1 && text[0] == '0') return false;
    return value <= largest;
}

std::vector<std::string_view> Split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

bool ParseIpv4(std::string_view text, std::uint8_t* out) {
    const auto parts = Split(text, '.');
    if (parts.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        unsigned value = 0;
        if (!ParseNumber(parts[i], 10, 255, value)) return false;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// Groups of one side of "::" (or of the whole address), the last of which may be dotted IPv4.
bool ParseGroups(std::string_view text, bool mayEndInIpv4, std::vector<std::uint8_t>& out) {
    if (text.empty()) return true;
    const auto groups = Split(text, ':');
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i + 1 == groups.size() && mayEndInIpv4 &&
            groups[i].find('.') != std::string_view::npos) {
            std::uint8_t v4[4];
            if (!ParseIpv4(groups[i], v4)) return false;
            out.insert(out.end(), v4, v4 + 4);
            continue;
        }
        unsigned value = 0;
        if (!ParseNumber(groups[i], 16, 0xffff, value)) return false;
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value & 0xff));
    }
    return true;
}

bool ParseIpv6(std::string_view text, AddressBlock::Bytes& out) {
    const std::size_t gap = text.find("::");
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> tail;
    if (gap == std::string_view::npos) {
        if (!ParseGroups(text, true, head) || head.size() != 16) return false;
    } else {
        const std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) return false;
        if (!ParseGroups(text.substr(0, gap), false, head) || !ParseGroups(after, true, tail) ||
            head.size() + tail.size() > 14)
            return false;
    }
    out.fill(0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return true;
}

}  // namespace

std::optional<AddressBlock::Bytes> AddressBlock::ParseAddress(std::string_view text) {
    Bytes bytes{};
    if (text.find(':') == std::string_view::npos) {
        bytes[10] = bytes[11] = 0xff;
        if (!ParseIpv4(text, bytes.data() + 12)) return std::nullopt;
        return bytes;
    }
    if (!ParseIpv6(text, bytes)) return std::nullopt;
    return bytes;
}

std::optional<AddressBlock> AddressBlock::Parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::optional<Bytes> address = ParseAddress(text.substr(0, slash));
    if (!address) return std::nullopt;
    const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
    const unsigned longest = v4 ? 32 : 128;
    unsigned prefix = longest;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        if (!ParseNumber(digits, 10, longest, prefix)) return std::nullopt;
    }
    AddressBlock block;
    block.network_ = *address;
    block.prefix_ = static_cast<int>(prefix) + (v4 ? kMappedPrefix : 0);
    for (int bit = block.prefix_; bit < 128; ++bit)
        if (block.network_[bit / 8] & (0x80 >> (bit % 8))) return std::nullopt;
    return block;
}

bool AddressBlock::Contains(const Bytes& address) const {
    for (int bit = 0; bit < prefix_; ++bit) {
        const int mask = 0x80 >> (bit % 8);
        if ((address[bit / 8] & mask) != (network_[bit / 8] & mask)) return false;
    }
    return true;
}

bool AddressBlock::Contains(std::string_view address) const {
    const std::optional<Bytes> bytes = ParseAddress(address);
    return bytes && Contains(*bytes);
}

}  // namespace trv4::poll
