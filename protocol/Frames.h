#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trv4 {

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;
constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;

// XOR of count bytes from start.
std::uint8_t CalcBcc(const std::uint8_t* start, std::uint16_t count);

// SOH command STX data ETX BCC, the BCC taken over everything after SOH.
std::string BuildCommandFrame(std::string_view command, std::string_view data);

// Readable rendering of meter bytes: control bytes become markers ("<STX>", "<$12>"),
// bytes 0x80 and above are decoded as code page 1251. Result is UTF-8.
std::string FrameToText(std::string_view bytes);

// Text between the n-th complete open/close pair, counted from the left (positions from 1,
// no nesting); empty when there are fewer than n pairs or n <= 0.
std::string ExtractField(std::int32_t n, std::string_view text, char open = '(', char close = ')');

}  // namespace trv4
