#pragma once

// The client side of RFC 2217 (Telnet COM port control) without any I/O: what to send, and
// what the server's bytes mean. The network port drives it over its socket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/LineSettings.h"
#include "link/net/Telnet.h"

namespace trv4 {

namespace rfc2217 {
// Commands of the COM port option, client to server; the server answers with the same + 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kControlXonXoff = 2;
constexpr std::uint8_t kControlHardware = 3;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;
constexpr std::uint8_t kPurgeBoth = 3;  // the server's receive and transmit buffers

// The four line settings in the option's codes (parity 1 none .. 5 space; stop size 1 one,
// 2 two, 3 one and a half).
struct LineCodes {
    std::uint32_t BaudRate = 0;
    std::uint8_t DataSize = 0;
    std::uint8_t Parity = 0;
    std::uint8_t StopSize = 0;
    bool operator==(const LineCodes&) const = default;
};

// The settings in the option's codes; nothing, with the reason, when it has no code for one.
std::optional<LineCodes> CodesFor(const LineSettings& settings, std::string& error);
}  // namespace rfc2217

// Negotiates BINARY both ways, SUPPRESS-GO-AHEAD both ways and the COM port option (this side
// WILL), refuses every other option, and answers only requests that change an option's state,
// so two such peers never loop. Not thread-safe.
class Rfc2217Client {
public:
    enum class ComPortState { Pending, Agreed, Refused };

    // The offers to send once connected.
    std::string Greeting();

    // Takes received bytes: their data bytes go to data (room for in.size() more), the
    // answers they need are appended to reply. Returns the number of data bytes.
    std::size_t Receive(std::string_view in, std::uint8_t* data, std::string& reply);

    ComPortState ComPort() const;

    // The sub-negotiations that set the line as settings say, to send once the option is
    // agreed; from then on the server's answers are checked against them. Nothing, with the
    // reason, when the option cannot express the settings.
    std::optional<std::string> SettingsRequest(const LineSettings& settings, std::string& error);
    // True when the server has answered all four line settings; mismatch then holds the reason
    // when one of them differs from what was asked (empty when all agree).
    bool SettingsAnswered(std::string& mismatch) const;

    // PURGE-DATA for both of the server's buffers.
    static std::string PurgeRequest();

private:
    enum class Side { No, Yes, WantYes };
    struct OptionState {
        Side us = Side::No;   // this side performs the option (WILL)
        Side him = Side::No;  // the server performs it (DO)
    };

    void Negotiated(const telnet::Command& command, std::string& reply);
    void ServerAnswer(std::string_view payload);
    static bool WantUs(std::uint8_t option);
    static bool WantHim(std::uint8_t option);

    telnet::Decoder decoder_;
    std::array<OptionState, 256> options_{};
    std::optional<rfc2217::LineCodes> asked_;
    rfc2217::LineCodes answered_;
    std::array<bool, 4> haveAnswer_{};
};

}  // namespace trv4
