#pragma once

// Telnet's bytes as strings, to write a server's or a client's stream in a test.

#include <initializer_list>
#include <string>

namespace trv4::test::telnet_bytes {

inline const std::string IAC = "\xFF";
inline const std::string SB = "\xFA";
inline const std::string SE = "\xF0";
inline const std::string WILL = "\xFB";
inline const std::string WONT = "\xFC";
inline const std::string DO = "\xFD";
inline const std::string DONT = "\xFE";
inline const std::string COM_PORT = ",";  // 44
inline const std::string BINARY(1, '\0');
inline const std::string SGA = "\x03";

// A COM port control subnegotiation (RFC 2217) carrying payload.
inline std::string ComPortSub(std::initializer_list<int> payload) {
    std::string bytes = IAC + SB + COM_PORT;
    for (const int b : payload) bytes += static_cast<char>(b);
    return bytes + IAC + SE;
}

}  // namespace trv4::test::telnet_bytes
