#pragma once

#include <cstdint>

namespace trv4 {

enum class LineParity : std::uint8_t { None, Odd, Even, Mark, Space };

enum class LineStopBits : std::uint8_t { One, OneAndAHalf, Two };

// Who holds the data back when a side cannot take more: nobody, the RTS and CTS lines, or the
// XON and XOFF characters (both ways).
enum class FlowControl : std::uint8_t { None, RtsCts, XonXoff };

// How the bits go over a serial line. Each backend puts it in its own terms (termios, the
// Windows device control block, RFC 2217's codes) and refuses what it cannot express. With
// parity, received bytes are checked for it. DTR is held on while the port is open (a modem
// set with &D2 takes its drop as the hang-up), and so is RTS unless the flow control drives it.
struct LineSettings {
    std::uint32_t BaudRate = 9600;  // bit/s
    std::uint8_t DataBits = 8;
    LineParity Parity = LineParity::None;
    LineStopBits StopBits = LineStopBits::One;
    FlowControl Flow = FlowControl::None;

    bool operator==(const LineSettings&) const = default;
};

}  // namespace trv4
