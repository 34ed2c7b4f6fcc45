#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/net/Rfc2217Client.h"
#include "link/net/Telnet.h"

namespace trv4::sim {

// What a serial device server saw of its client's RFC 2217.
struct Rfc2217Record {
    rfc2217::LineCodes line;  // as last set; the server's line starts at 9600 bit/s 8N1
    int purges = 0;
    int controls = 0;    // SET-CONTROL commands
    int violations = 0;  // Telnet framing faults: unescaped 0xFF, commands before agreement
    bool binaryBothWays = false;
    bool comPortAgreed = false;
};

// The server side of RFC 2217 without I/O, as strict as a device server that takes the
// framing literally: it agrees to BINARY, SUPPRESS-GO-AHEAD and the COM port option, refuses
// the rest, answers every COM port command, and counts every framing fault. Not thread-safe.
class Rfc2217Server {
public:
    Rfc2217Server();

    // Takes the client's bytes: data to data (room for in.size() more), answers appended to
    // reply. Returns the number of data bytes.
    std::size_t Receive(std::string_view in, std::uint8_t* data, std::string& reply);

    const Rfc2217Record& Record() const { return record_; }
    // True when the line runs at 19200 bit/s, 8 data bits, no parity, one stop bit.
    bool LineFitsTheMeter() const;

private:
    void Negotiated(const telnet::Command& command, std::string& reply);
    void ComPortCommand(std::string_view payload, std::string& reply);

    telnet::Decoder decoder_;
    std::array<bool, 256> us_{};   // this side performs the option
    std::array<bool, 256> him_{};  // the client performs it
    Rfc2217Record record_;
};

}  // namespace trv4::sim
