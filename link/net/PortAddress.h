#pragma once

// Port names that stand for a serial device server on the network instead of a local device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trv4 {

enum class NetworkProtocol {
    Raw,      // tcp://: bytes pass unchanged; the server's own line settings apply
    Rfc2217,  // rfc2217://: Telnet with the COM port control option, which sets the line
};

struct NetworkAddress {
    NetworkProtocol Protocol = NetworkProtocol::Raw;
    std::string Host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t Port = 0;
    // "?allowance=MS" after the port: the reply allowance of this link, set rather than measured.
    std::optional<std::int32_t> ReplyAllowanceMs;
};

// True when name asks for a network port: it begins with "tcp://" or "rfc2217://" (any case).
bool IsNetworkPortName(std::string_view name);

// Parses "tcp://HOST:PORT" or "rfc2217://HOST:PORT", optionally followed by "?allowance=MS"
// (0..60000); HOST is a host name, an IPv4 address or an IPv6 address in brackets ("[::1]"),
// PORT 1..65535. Nothing, with the reason in error, when the name is malformed.
std::optional<NetworkAddress> ParseNetworkAddress(std::string_view name, std::string& error);

}  // namespace trv4
