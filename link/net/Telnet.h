#pragma once

// The Telnet framing (RFC 854/855) that RFC 2217 travels in: pure functions over bytes, shared
// by the network port and the simulated meter's server.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trv4::telnet {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kOptionBinary = 0;
constexpr std::uint8_t kOptionSuppressGoAhead = 3;
constexpr std::uint8_t kOptionComPort = 44;

// Longest sub-negotiation payload kept; the rest of a longer one is dropped.
constexpr std::size_t kMaxPayload = 64;

struct Command {
    enum class Kind {
        Negotiation,     // IAC WILL/WONT/DO/DONT option
        Subnegotiation,  // IAC SB option payload IAC SE
        Other,           // IAC and a command without option (NOP, GA, BRK, ...)
        Violation,       // IAC and a byte that is no command, or SE without SB: a peer that
                         // did not escape its 0xFF data bytes
    };
    Kind kind = Kind::Other;
    std::uint8_t verb = 0;    // WILL/WONT/DO/DONT, the command byte, or the offending byte
    std::uint8_t option = 0;  // Negotiation and Subnegotiation
    std::string payload;      // Subnegotiation, unescaped

    bool operator==(const Command&) const = default;
};

// Splits a received Telnet stream into data bytes and commands. Sequences cut between two
// calls are completed by the next one. Not thread-safe.
class Decoder {
public:
    // Appends the data bytes of in (IAC IAC as one 0xFF) to data, which must have room for
    // in.size() more bytes, and the commands to commands. Returns the number of data bytes.
    std::size_t Feed(std::string_view in, std::uint8_t* data, std::vector<Command>& commands);

private:
    enum class State { Data, Iac, Option, SubOption, Sub, SubIac };

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Command sub_;
};

// Data as it goes on the wire: every 0xFF doubled.
std::string Escape(std::string_view data);
// IAC verb option.
std::string Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, with 0xFF in the payload doubled.
std::string Subnegotiation(std::uint8_t option, std::string_view payload);

}  // namespace trv4::telnet
