/*
 * Turns line settings into Telnet COM port requests and works out from the server's bytes which
 * options are in force and how it set the line. It does no I/O: the caller sends the strings it
 * gets back and passes what arrives to Receive, which hands negotiations to Negotiated and COM
 * port answers to ServerAnswer. Greeting comes first, then Receive until ComPort is no longer
 * Pending, then SettingsRequest, then Receive until SettingsAnswered is true. The negotiation
 * lives in options_, the settings exchange in asked_, answered_ and haveAnswer_.
 */
#include "link/net/Rfc2217Client.h"

#include <vector>

namespace trv4 {

namespace rfc2217 {

// Checks the settings in turn and stops at the first that has no code, so error names one setting
// only and is left untouched on success.
std::optional<LineCodes> CodesFor(const LineSettings& settings, std::string& error) {
    if (settings.BaudRate == 0) {
        error = "no line speed";
        return std::nullopt;
    }
    if (settings.DataBits < 5 || settings.DataBits > 8) {
        error = "unsupported number of data bits " + std::to_string(settings.DataBits);
        return std::nullopt;
    }
    if (settings.Parity > LineParity::Space) {
        error = "unsupported parity " + std::to_string(static_cast<int>(settings.Parity));
        return std::nullopt;
    }
    // Indexed by the LineStopBits value, because the codes do not follow that order: value 1 gives
    // code 3, value 2 gives code 2. The range check below must stay ahead of the lookup, or a bad
    // value would read past the table.
    constexpr std::uint8_t kStopSizes[] = {1, 3, 2};  // one, one and a half, two
    if (settings.StopBits > LineStopBits::Two) {
        error = "unsupported stop bits " + std::to_string(static_cast<int>(settings.StopBits));
        return std::nullopt;
    }
    // Flow control has no place in LineCodes, but is checked here so that SettingsRequest only has
    // to map values that are in range.
    if (settings.Flow > FlowControl::XonXoff) {
        error = "unsupported flow control " + std::to_string(static_cast<int>(settings.Flow));
        return std::nullopt;
    }
    return LineCodes{settings.BaudRate, settings.DataBits,
                     static_cast<std::uint8_t>(static_cast<int>(settings.Parity) + 1),
                     kStopSizes[static_cast<int>(settings.StopBits)]};
}

}  // namespace rfc2217

namespace {

using telnet::Command;

// The command byte leads the payload and the value follows raw: telnet::Subnegotiation adds the
// framing and doubles any 0xFF, so callers must not escape.
std::string ComPortCommand(std::uint8_t command, std::string_view value) {
    std::string payload(1, static_cast<char>(command));
    payload += value;
    return telnet::Subnegotiation(telnet::kOptionComPort, payload);
}

std::string OneByte(std::uint8_t value) {
    return std::string(1, static_cast<char>(value));
}

}  // namespace

bool Rfc2217Client::WantUs(std::uint8_t option) {
    return option == telnet::kOptionBinary || option == telnet::kOptionSuppressGoAhead ||
           option == telnet::kOptionComPort;
}

// The COM port option is absent here: it is performed on this side only, so a server that offers
// it with WILL gets DONT.
bool Rfc2217Client::WantHim(std::uint8_t option) {
    return option == telnet::kOptionBinary || option == telnet::kOptionSuppressGoAhead;
}

// Marks each offered option WantYes before the offer goes out, so that the server's DO or WILL is
// taken as the answer to it and gets no reply. Until this has run, ComPort reports Refused.
std::string Rfc2217Client::Greeting() {
    std::string out;
    for (const std::uint8_t option :
         {telnet::kOptionComPort, telnet::kOptionBinary, telnet::kOptionSuppressGoAhead}) {
        options_[option].us = Side::WantYes;
        out += telnet::Negotiation(telnet::kWill, option);
    }
    for (const std::uint8_t option : {telnet::kOptionBinary, telnet::kOptionSuppressGoAhead}) {
        options_[option].him = Side::WantYes;
        out += telnet::Negotiation(telnet::kDo, option);
    }
    return out;
}

// The decoder goes through all of the input first, then the commands are handled in the order they
// came. A return of 0 is normal when the bytes held only commands, and reply may still hold
// answers to send.
std::size_t Rfc2217Client::Receive(std::string_view in, std::uint8_t* data, std::string& reply) {
    std::vector<Command> commands;
    const std::size_t count = decoder_.Feed(in, data, commands);
    for (const Command& command : commands) {
        if (command.kind == Command::Kind::Negotiation) {
            Negotiated(command, reply);
        } else if (command.kind == Command::Kind::Subnegotiation &&
                   command.option == telnet::kOptionComPort) {
            ServerAnswer(command.payload);
        }
        // Other commands (NOP, GA, ...) and framing faults carry nothing for a serial line.
    }
    return count;
}

// Replies only where the peer's verb is news. After the greeting, DO for the COM port moves us
// from WantYes to Yes silently, and a repeated DO finds Yes and changes nothing. An unwanted
// option stays at No, so each new request for it is refused again.
void Rfc2217Client::Negotiated(const Command& command, std::string& reply) {
    OptionState& state = options_[command.option];
    switch (command.verb) {
        case telnet::kDo:
            if (state.us == Side::WantYes) {
                state.us = Side::Yes;
            } else if (state.us == Side::No) {
                if (WantUs(command.option)) {
                    state.us = Side::Yes;
                    reply += telnet::Negotiation(telnet::kWill, command.option);
                } else {
                    reply += telnet::Negotiation(telnet::kWont, command.option);
                }
            }
            break;
        case telnet::kDont:
            // From WantYes this is the server declining our offer, which needs no answer; from Yes
            // it withdraws an option in use, which is confirmed with WONT. For the COM port,
            // ComPort reports Refused from then on.
            if (state.us == Side::Yes) reply += telnet::Negotiation(telnet::kWont, command.option);
            state.us = Side::No;
            break;
        case telnet::kWill:
            if (state.him == Side::WantYes) {
                state.him = Side::Yes;
            } else if (state.him == Side::No) {
                if (WantHim(command.option)) {
                    state.him = Side::Yes;
                    reply += telnet::Negotiation(telnet::kDo, command.option);
                } else {
                    reply += telnet::Negotiation(telnet::kDont, command.option);
                }
            }
            break;
        case telnet::kWont:
            if (state.him == Side::Yes) reply += telnet::Negotiation(telnet::kDont, command.option);
            state.him = Side::No;
            break;
        default:
            break;
    }
}

// Records one answer. Anything that arrives before a request is ignored, and so is a value of the
// wrong length, which leaves its flag unset and SettingsAnswered false. A repeated answer
// overwrites the earlier one.
void Rfc2217Client::ServerAnswer(std::string_view payload) {
    if (payload.empty() || !asked_) return;
    const auto command = static_cast<std::uint8_t>(payload[0]);
    const std::string_view value = payload.substr(1);
    switch (command) {
        case rfc2217::kSetBaudRate + rfc2217::kServerOffset:
            if (value.size() != 4) return;
            // Cleared first because the loop shifts bytes in, highest first: 00 00 25 80 gives 0,
            // 0, 37, then 37 * 256 + 128 = 9600. The cast keeps a byte such as 0x80 from being
            // sign-extended.
            answered_.BaudRate = 0;
            for (const char c : value) {
                answered_.BaudRate = (answered_.BaudRate << 8) | static_cast<std::uint8_t>(c);
            }
            haveAnswer_[0] = true;
            break;
        case rfc2217::kSetDataSize + rfc2217::kServerOffset:
            if (value.size() != 1) return;
            answered_.DataSize = static_cast<std::uint8_t>(value[0]);
            haveAnswer_[1] = true;
            break;
        case rfc2217::kSetParity + rfc2217::kServerOffset:
            if (value.size() != 1) return;
            answered_.Parity = static_cast<std::uint8_t>(value[0]);
            haveAnswer_[2] = true;
            break;
        case rfc2217::kSetStopSize + rfc2217::kServerOffset:
            if (value.size() != 1) return;
            answered_.StopSize = static_cast<std::uint8_t>(value[0]);
            haveAnswer_[3] = true;
            break;
        default:
            break;  // control, purge and state notifications need no action
    }
}

Rfc2217Client::ComPortState Rfc2217Client::ComPort() const {
    switch (options_[telnet::kOptionComPort].us) {
        case Side::Yes:
            return ComPortState::Agreed;
        case Side::WantYes:
            return ComPortState::Pending;
        case Side::No:
            break;
    }
    return ComPortState::Refused;
}

// Flow control, DTR and RTS are sent along with the four line settings, but their answers are not
// checked afterwards.
std::optional<std::string> Rfc2217Client::SettingsRequest(const LineSettings& settings,
                                                          std::string& error) {
    const auto codes = rfc2217::CodesFor(settings, error);
    if (!codes) return std::nullopt;

    std::uint8_t flow = rfc2217::kControlNoFlow;
    switch (settings.Flow) {
        case FlowControl::None:
            break;
        case FlowControl::RtsCts:
            flow = rfc2217::kControlHardware;
            break;
        case FlowControl::XonXoff:
            flow = rfc2217::kControlXonXoff;
            break;
    }

    const std::uint32_t baud = codes->BaudRate;
    // The speed goes out as four bytes, highest first: 9600 is 0x2580 and is sent as 00 00 25 80.
    std::string request =
        ComPortCommand(rfc2217::kSetBaudRate,
                       std::string{static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                                   static_cast<char>(baud >> 8), static_cast<char>(baud)});
    request += ComPortCommand(rfc2217::kSetDataSize, OneByte(codes->DataSize));
    request += ComPortCommand(rfc2217::kSetParity, OneByte(codes->Parity));
    request += ComPortCommand(rfc2217::kSetStopSize, OneByte(codes->StopSize));
    request += ComPortCommand(rfc2217::kSetControl, OneByte(flow));
    // DTR on; RTS on unless the flow control just set drives it.
    request += ComPortCommand(rfc2217::kSetControl, OneByte(rfc2217::kControlDtrOn));
    if (settings.Flow != FlowControl::RtsCts)
        request += ComPortCommand(rfc2217::kSetControl, OneByte(rfc2217::kControlRtsOn));

    // Set only once the whole request is built, so settings that cannot be expressed leave the
    // previous exchange as it was. Clearing the flags makes SettingsAnswered wait for four answers
    // again.
    asked_ = codes;
    answered_ = {};
    haveAnswer_ = {};
    return request;
}

// False means keep waiting, not failure; on true the caller must still look at mismatch. Only the
// first difference is reported: 57600 answered to 115200 asked gives "the server set 57600 bit/s
// instead of 115200", whatever the other settings say.
bool Rfc2217Client::SettingsAnswered(std::string& mismatch) const {
    mismatch.clear();
    if (!asked_) return false;
    for (const bool have : haveAnswer_) {
        if (!have) return false;
    }
    if (answered_.BaudRate != asked_->BaudRate) {
        mismatch = "the server set " + std::to_string(answered_.BaudRate) + " bit/s instead of " +
                   std::to_string(asked_->BaudRate);
    } else if (answered_.DataSize != asked_->DataSize) {
        mismatch = "the server set " + std::to_string(answered_.DataSize) +
                   " data bits instead of " + std::to_string(asked_->DataSize);
    } else if (answered_.Parity != asked_->Parity) {
        mismatch = "the server set parity code " + std::to_string(answered_.Parity) +
                   " instead of " + std::to_string(asked_->Parity);
    } else if (answered_.StopSize != asked_->StopSize) {
        mismatch = "the server set stop-size code " + std::to_string(answered_.StopSize) +
                   " instead of " + std::to_string(asked_->StopSize);
    }
    return true;
}

// Keeps no state: the server's answer falls into ServerAnswer's default case and is not waited
// for.
std::string Rfc2217Client::PurgeRequest() {
    return ComPortCommand(rfc2217::kPurgeData, OneByte(rfc2217::kPurgeBoth));
}

}  // namespace trv4
