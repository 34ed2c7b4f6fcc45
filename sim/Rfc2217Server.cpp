/*
 * Plays the device server's half of a Telnet session and keeps a record of what the client did.
 * Receive splits the input into data bytes and commands, then passes the commands in order to
 * Negotiated, which tracks the agreed options in us_ and him_, or to ComPortCommand, which reads
 * and sets the line. COM port commands count as violations until the client's offer of that option
 * has been accepted, so negotiation has to come first.
 */
#include "sim/Rfc2217Server.h"

#include <vector>

namespace trv4::sim {

namespace {

using telnet::Command;

bool Supported(std::uint8_t option) {
    return option == telnet::kOptionBinary || option == telnet::kOptionSuppressGoAhead ||
           option == telnet::kOptionComPort;
}

}  // namespace

Rfc2217Server::Rfc2217Server() {
    // In RFC 2217 codes parity 1 is none and stop size 1 is one stop bit.
    record_.line = {9600, 8, 1, 1};
}

bool Rfc2217Server::LineFitsTheMeter() const {
    return record_.line == rfc2217::LineCodes{19200, 8, 1, 1};
}

std::size_t Rfc2217Server::Receive(std::string_view in, std::uint8_t* data, std::string& reply) {
    std::vector<Command> commands;
    const std::size_t count = decoder_.Feed(in, data, commands);
    for (const Command& command : commands) {
        switch (command.kind) {
            case Command::Kind::Negotiation:
                Negotiated(command, reply);
                break;
            case Command::Kind::Subnegotiation:
                if (command.option == telnet::kOptionComPort && him_[telnet::kOptionComPort]) {
                    ComPortCommand(command.payload, reply);
                } else {
                    ++record_.violations;  // an option nobody agreed to
                }
                break;
            case Command::Kind::Violation:
                ++record_.violations;
                break;
            case Command::Kind::Other:
                break;
        }
    }
    // Worked out after the whole batch, so an option switched on and off again within one input
    // leaves the flag false.
    record_.binaryBothWays = us_[telnet::kOptionBinary] && him_[telnet::kOptionBinary];
    record_.comPortAgreed = him_[telnet::kOptionComPort];
    return count;
}

// The client offers the COM port option (WILL); the server takes it (DO).
void Rfc2217Server::Negotiated(const Command& command, std::string& reply) {
    const std::uint8_t option = command.option;
    switch (command.verb) {
        case telnet::kWill:
            // Only a change is answered. Silence on a repeated WILL keeps two sides from
            // confirming each other without end; a refused option stays off, so a further WILL
            // gets another DONT.
            if (!him_[option]) {
                him_[option] = Supported(option);
                reply += telnet::Negotiation(him_[option] ? telnet::kDo : telnet::kDont, option);
            }
            break;
        case telnet::kWont:
            if (him_[option]) reply += telnet::Negotiation(telnet::kDont, option);
            him_[option] = false;
            break;
        case telnet::kDo:
            if (!us_[option]) {
                // The COM port option is taken from the client but not performed here, so DO for
                // it gets WONT.
                us_[option] = Supported(option) && option != telnet::kOptionComPort;
                reply += telnet::Negotiation(us_[option] ? telnet::kWill : telnet::kWont, option);
            }
            break;
        case telnet::kDont:
            if (us_[option]) reply += telnet::Negotiation(telnet::kWont, option);
            us_[option] = false;
            break;
        default:
            break;
    }
}

void Rfc2217Server::ComPortCommand(std::string_view payload, std::string& reply) {
    if (payload.empty()) {
        ++record_.violations;
        return;
    }
    const auto command = static_cast<std::uint8_t>(payload[0]);
    std::string value(payload.substr(1));
    // Leaves in value the setting now in force, which becomes the answer: a 0 sent for a data size
    // of 8 comes back as 8. A value of the wrong length counts as a violation, changes nothing and
    // is echoed as it came.
    auto oneByte = [&value, this](std::uint8_t& setting) {
        if (value.size() != 1) {
            ++record_.violations;
            return;
        }
        if (value[0] != 0) setting = static_cast<std::uint8_t>(value[0]);  // 0 asks only
        value = std::string(1, static_cast<char>(setting));
    };
    switch (command) {
        case rfc2217::kSetBaudRate: {
            if (value.size() != 4) {
                ++record_.violations;
                break;
            }
            std::uint32_t baud = 0;
            // The rate comes high byte first: 00 00 4B 00 gives 0x4B00, 19200. Without the cast a
            // byte from 0x80 up could be sign-extended and spoil the higher bits.
            for (const char c : value) baud = (baud << 8) | static_cast<std::uint8_t>(c);
            if (baud != 0) record_.line.BaudRate = baud;
            // The answer carries the rate in force, so a request of 0 reads it without changing
            // it.
            baud = record_.line.BaudRate;
            value = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                     static_cast<char>(baud >> 8), static_cast<char>(baud)};
            break;
        }
        case rfc2217::kSetDataSize:
            oneByte(record_.line.DataSize);
            break;
        case rfc2217::kSetParity:
            oneByte(record_.line.Parity);
            break;
        case rfc2217::kSetStopSize:
            oneByte(record_.line.StopSize);
            break;
        case rfc2217::kSetControl:
            ++record_.controls;
            break;
        case rfc2217::kPurgeData:
            ++record_.purges;
            break;
        // A command not listed here is still answered, with its value unchanged.
        default:
            break;
    }
    // The server's answer to a command has the same code raised by a fixed offset, which tells the
    // two directions apart.
    std::string answer(1, static_cast<char>(command + rfc2217::kServerOffset));
    answer += value;
    reply += telnet::Subnegotiation(telnet::kOptionComPort, answer);
}

}  // namespace trv4::sim
