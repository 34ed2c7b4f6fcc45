/*
 * Turns a port name given as text into a protocol, host, port and optional reply allowance, or
 * into a reason why it cannot. One table of prefixes serves both the quick test for a network name
 * and the full parse, so the two agree on which names belong here. The parse cuts the text from
 * the outside in: prefix first, then the query from the end, then host and port. It works on views
 * into the caller's text and copies the host only at the end. Nothing is looked up or connected,
 * and a failure sets the error and returns no partial address.
 */
#include "link/net/PortAddress.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace trv4 {

namespace {

struct Scheme {
    std::string_view prefix;
    NetworkProtocol protocol;
};

constexpr std::array<Scheme, 2> kSchemes = {
    {{"tcp://", NetworkProtocol::Raw}, {"rfc2217://", NetworkProtocol::Rfc2217}}};

constexpr std::size_t kMaxHostLength = 253;  // the longest name DNS can carry
constexpr std::string_view kAllowanceParameter = "allowance=";
constexpr std::int32_t kMaxAllowanceMs = 60'000;

// True for empty text as well, so callers rule that out themselves. The cast matters: isdigit is
// undefined for a negative char.
bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test must come first, since std::equal reads as many characters of text as prefix
    // has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsNameCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '-' || c == '.' || c == '_';
}

// What may stand between the brackets: hex digits, colons, an embedded IPv4 part, and a zone
// ("%eth0") after a link-local address.
bool IsIpv6Text(std::string_view text) {
    // With "fe80::1%eth0" the address part is "fe80::1" and the zone "eth0"; without a '%' substr
    // takes the whole text. Empty brackets fail at the colon test below.
    const std::size_t zone = text.find('%');
    const std::string_view address = text.substr(0, zone);
    if (address.find(':') == std::string_view::npos) return false;
    const bool addressOk = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
    });
    if (!addressOk) return false;
    if (zone == std::string_view::npos) return true;
    const std::string_view name = text.substr(zone + 1);
    return !name.empty() && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

}  // namespace

bool IsNetworkPortName(std::string_view name) {
    return std::any_of(kSchemes.begin(), kSchemes.end(),
                       [name](const Scheme& s) { return StartsWithNoCase(name, s.prefix); });
}

std::optional<NetworkAddress> ParseNetworkAddress(std::string_view name, std::string& error) {
    NetworkAddress address;
    std::string_view rest;
    bool known = false;
    for (const Scheme& scheme : kSchemes) {
        if (StartsWithNoCase(name, scheme.prefix)) {
            address.Protocol = scheme.protocol;
            rest = name.substr(scheme.prefix.size());
            known = true;
        }
    }
    if (!known) {
        error = "not a network address (tcp://HOST:PORT or rfc2217://HOST:PORT)";
        return std::nullopt;
    }
    // The query goes before the host is examined, so its characters never count as part of the
    // host or port.
    if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
        const std::string_view parameter = rest.substr(query + 1);
        rest = rest.substr(0, query);
        // The min keeps substr from throwing when the parameter is shorter than "allowance=". For
        // "allowance=250" the value is "250".
        const std::string_view value =
            parameter.substr(std::min(parameter.size(), kAllowanceParameter.size()));
        if (!parameter.starts_with(kAllowanceParameter) || value.empty() || value.size() > 5 ||
            !AllDigits(value)) {
            error = "after the port only ?allowance=MS may follow (MS from 0 to 60000)";
            return std::nullopt;
        }
        // At most five digits get here, so the sum stays within 99999 and cannot overflow before
        // the range check.
        std::int32_t ms = 0;
        for (char c : value) ms = ms * 10 + (c - '0');
        if (ms > kMaxAllowanceMs) {
            error = "the allowance must be from 0 to 60000 ms";
            return std::nullopt;
        }
        address.ReplyAllowanceMs = ms;
    }

    std::string_view host;
    std::string_view afterHost;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "no closing bracket after the IPv6 address";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        if (!IsIpv6Text(host)) {
            error = "not an IPv6 address in the brackets";
            return std::nullopt;
        }
        afterHost = rest.substr(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        // No colon or a single one gives equal positions; "::1" gives 0 and 1 and is turned away.
        if (colon != rest.rfind(':')) {
            error = "an IPv6 address must be written in brackets, as [::1]";
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        if (host.empty()) {
            error = "no host name or address";
            return std::nullopt;
        }
        if (!std::all_of(host.begin(), host.end(), IsNameCharacter)) {
            error = "the host name holds a character that no host name has";
            return std::nullopt;
        }
    }
    if (host.size() > kMaxHostLength) {
        error = "the host name is too long";
        return std::nullopt;
    }

    // What follows the host must be a colon and at least one more character, which also rejects
    // "[::1]4001".
    if (afterHost.empty() || afterHost.front() != ':' || afterHost.size() == 1) {
        error = "no port number after the host (HOST:PORT)";
        return std::nullopt;
    }
    const std::string_view digits = afterHost.substr(1);
    if (digits.size() > 5 || !AllDigits(digits)) {
        error = "the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    // Summed in a wider type and checked before narrowing: 70000 cast straight to 16 bits would
    // pass as port 4464.
    unsigned long port = 0;
    for (char c : digits) port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port < 1 || port > 65535) {
        error = "the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    address.Host = std::string(host);
    address.Port = static_cast<std::uint16_t>(port);
    return address;
}

}  // namespace trv4
