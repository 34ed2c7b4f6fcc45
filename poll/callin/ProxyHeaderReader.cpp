/*
 * Gathers the bytes of successive Feed calls in header_ and parses it from its start each time, as
 * version 1 when it begins with 'P' and as version 2 otherwise. The two parsers leave the state at
 * NeedMore until the header is whole, then cut header_ to its exact length, from which Feed tells
 * how many of the last bytes were used. Done and Invalid are final. A caller that reads at most
 * Wanted() bytes at a time takes none that follow the header.
 */
#include "poll/callin/ProxyHeaderReader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace trv4::poll {
namespace {

constexpr std::string_view kVersion1Start = "PROXY ";
constexpr std::size_t kVersion1Longest = 107;  // the line with its CR LF
constexpr std::size_t kVersion1Shortest = 15;  // "PROXY UNKNOWN\r\n"
// The length is given because the signature holds a zero byte, where a plain literal would end.
constexpr std::string_view kVersion2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t kVersion2Fixed = 16;  // signature, version and command, family, length

// Whether what has come so far could still be the start of `start`.
bool MayStart(std::string_view got, std::string_view start) {
    // Only the common length is compared, so a piece of the start fits as well as a text that goes
    // beyond it, and an empty one fits too.
    const std::size_t n = std::min(got.size(), start.size());
    return got.substr(0, n) == start.substr(0, n);
}

}  // namespace

bool ProxyHeaderReader::BeginsHeader(std::string_view first) {
    if (first.size() < kVersion1Start.size()) return false;
    return MayStart(first, kVersion1Start) || MayStart(first, kVersion2Signature);
}

namespace {

// Splits at each space and keeps empty words, so a doubled space adds a word and fails the count
// in FeedVersion1. The words are views into line and last no longer than its text.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t from = 0;
    while (from <= line.size()) {
        const std::size_t space = line.find(' ', from);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        words.push_back(line.substr(from, end - from));
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    return words;
}

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number up to `largest`, written without leading zeros.
bool ParseDecimal(std::string_view text, unsigned largest, unsigned& value) {
    // Five digits at most keep value from overflowing: it reaches 99999 at the highest before it
    // is compared.
    if (!IsDigits(text) || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= largest;
}

bool IsDottedQuad(std::string_view text) {
    int parts = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = text.find('.', from);
        const std::string_view part =
            text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        unsigned value = 0;
        // An empty part, as in "1..2.3", fails in ParseDecimal, which wants at least one digit.
        if (part.size() > 3 || !ParseDecimal(part, 255, value)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    return parts == 4;
}

// Only the characters of an IPv6 address; asio reads the address itself.
bool MayBeIpv6(std::string_view text) {
    return !text.empty() && text.size() <= 45 && text.find(':') != std::string_view::npos &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
           });
}

unsigned Byte(const std::string& bytes, std::size_t at) {
    // Without the cast a byte from 0x80 up could come out negative and spoil the shifts and
    // comparisons made with it.
    return static_cast<unsigned char>(bytes[at]);
}

std::string Ipv4Text(const std::string& bytes, std::size_t at) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", Byte(bytes, at), Byte(bytes, at + 1),
                  Byte(bytes, at + 2), Byte(bytes, at + 3));
    return text;
}

std::string Ipv6Text(const std::string& bytes, std::size_t at) {
    std::string text;
    for (std::size_t group = 0; group < 8; ++group) {
        char part[6];
        // Leading zeros are left out within a group, but zero groups are all written: the bytes 20
        // 01 0D B8 give "2001:db8".
        std::snprintf(part, sizeof part, "%x",
                      Byte(bytes, at + 2 * group) << 8 | Byte(bytes, at + 2 * group + 1));
        if (group > 0) text += ':';
        text += part;
    }
    return text;
}

}  // namespace

ProxyHeaderReader::State ProxyHeaderReader::Feed(std::string_view bytes) {
    if (state_ != State::NeedMore) return state_;
    const std::size_t before = header_.size();
    // before is below kLongestHeader here, since a header that reaches it unfinished ends in Fail;
    // the subtraction cannot wrap.
    header_.append(bytes.substr(0, kLongestHeader - before));
    // An empty header_ goes to FeedVersion2, which asks for more.
    const State state = !header_.empty() && header_[0] == 'P' ? FeedVersion1() : FeedVersion2();
    if (state == State::Done) {
        // The parser has dropped what follows the header: with 10 bytes held before and a header
        // of 28, 18 of the new ones were used.
        used_ = header_.size() - before;
    } else if (state == State::NeedMore) {
        used_ = bytes.size();
        if (header_.size() >= kLongestHeader) return Fail("a header longer than is allowed");
    }
    return state;
}

std::size_t ProxyHeaderReader::Wanted() const {
    if (state_ != State::NeedMore) return 0;
    const std::size_t got = header_.size();
    if (got == 0) return kVersion1Shortest;  // shorter than either version's shortest
    if (header_[0] == 'P') {
        if (got < kVersion1Shortest) return kVersion1Shortest - got;
        // After '\r' only the '\n' can be missing; otherwise at least two bytes are, so reading
        // two does not pass the line's end.
        return header_.back() == '\r' ? 1 : 2;  // the line may end with the next CR LF
    }
    if (got < kVersion2Fixed) return kVersion2Fixed - got;
    const std::size_t length = Byte(header_, 14) << 8 | Byte(header_, 15);
    // Length bytes 00 0C make a header of 28 bytes, so with 16 held 12 are wanted. This stays
    // above zero because a header with all its bytes is no longer NeedMore.
    return kVersion2Fixed + length - got;
}

ProxyHeaderReader::State ProxyHeaderReader::FeedVersion1() {
    if (!MayStart(header_, kVersion1Start)) return Fail("not a PROXY protocol header");
    const std::size_t end = header_.find("\r\n");
    // A line end beyond the limit counts as none, and header_ is then long enough to fail just
    // below.
    if (end == std::string::npos || end + 2 > kVersion1Longest) {
        if (header_.size() >= kVersion1Longest) return Fail("a version 1 line that does not end");
        return state_;
    }
    // Cut before Words runs, since the words point into header_.
    header_.resize(end + 2);
    const std::vector<std::string_view> words = Words(std::string_view(header_).substr(0, end));
    // Words after UNKNOWN are not looked at.
    if (words.size() >= 2 && words[1] == "UNKNOWN") {
        namesPeer_ = false;
        return state_ = State::Done;
    }
    // The six are PROXY, the family, source and destination address, source and destination port.
    // The destination is checked but not kept.
    if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6"))
        return Fail("a version 1 line that is not TCP4, TCP6 or UNKNOWN with its four fields");
    const bool v4 = words[1] == "TCP4";
    for (const std::string_view address : {words[2], words[3]})
        if (v4 ? !IsDottedQuad(address) : !MayBeIpv6(address))
            return Fail("a version 1 address that is not one of its family");
    unsigned sourcePort = 0;
    unsigned destinationPort = 0;
    if (!ParseDecimal(words[4], 65535, sourcePort) ||
        !ParseDecimal(words[5], 65535, destinationPort))
        return Fail("a version 1 port that is not a number up to 65535");
    namesPeer_ = true;
    peerHost_ = std::string(words[2]);
    peerPort_ = static_cast<std::uint16_t>(sourcePort);
    return state_ = State::Done;
}

ProxyHeaderReader::State ProxyHeaderReader::FeedVersion2() {
    if (!MayStart(header_, kVersion2Signature)) return Fail("not a PROXY protocol header");
    if (header_.size() < kVersion2Fixed) return state_;
    const unsigned versionAndCommand = Byte(header_, 12);
    const unsigned family = Byte(header_, 13);
    const std::size_t length = Byte(header_, 14) << 8 | Byte(header_, 15);
    // Version, command and length are judged once the 16 fixed bytes are there, so a bad header
    // fails without waiting for the rest.
    if (versionAndCommand >> 4 != 2) return Fail("a version 2 header of another version");
    const unsigned command = versionAndCommand & 0x0f;
    if (command > 1) return Fail("a version 2 command that is neither LOCAL nor PROXY");
    if (kVersion2Fixed + length > kLongestHeader) return Fail("a header longer than is allowed");
    if (header_.size() < kVersion2Fixed + length) return state_;
    header_.resize(kVersion2Fixed + length);
    namesPeer_ = false;
    if (command == 0) return state_ = State::Done;  // the balancer's own health check
    constexpr unsigned kTcpOverIpv4 = 0x11;
    constexpr unsigned kTcpOverIpv6 = 0x21;
    if (family == kTcpOverIpv4) {
        // Two addresses of 4 bytes and two ports of 2 make 12; extensions may make length greater.
        // The source address starts at byte 16, its port at 16 + 8 = 24.
        if (length < 12) return Fail("a version 2 IPv4 address block too short");
        peerHost_ = Ipv4Text(header_, kVersion2Fixed);
        peerPort_ = static_cast<std::uint16_t>(Byte(header_, 24) << 8 | Byte(header_, 25));
        namesPeer_ = true;
    } else if (family == kTcpOverIpv6) {
        // Two addresses of 16 bytes and two ports of 2 make 36, which puts the source port at 16 +
        // 32 = 48.
        if (length < 36) return Fail("a version 2 IPv6 address block too short");
        peerHost_ = Ipv6Text(header_, kVersion2Fixed);
        peerPort_ = static_cast<std::uint16_t>(Byte(header_, 48) << 8 | Byte(header_, 49));
        namesPeer_ = true;
    }
    return state_ = State::Done;
}

ProxyHeaderReader::State ProxyHeaderReader::Fail(std::string why) {
    error_ = std::move(why);
    return state_ = State::Invalid;
}

}  // namespace trv4::poll
