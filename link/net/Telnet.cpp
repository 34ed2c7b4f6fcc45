/*
 * Splits a received Telnet byte stream into plain data and commands, and builds the escaped byte
 * sequences for the sending side. Feed is a state machine that takes one byte at a time; its
 * state, pending verb and half-built sub-negotiation live in the Decoder between calls, so a
 * sequence may be cut at any byte. Sending keeps no state: Subnegotiation passes its payload
 * through Escape, whose doubled 0xFF Feed folds back into one.
 */
#include "link/net/Telnet.h"

namespace trv4::telnet {

std::size_t Decoder::Feed(std::string_view in, std::uint8_t* data, std::vector<Command>& commands) {
    // Each input byte yields at most one data byte, so count cannot pass in.size().
    std::size_t count = 0;
    for (const char c : in) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    data[count++] = b;
                }
                break;
            case State::Iac:
                state_ = State::Data;
                if (b == kIac) {
                    data[count++] = b;
                } else if (b >= kWill) {
                    // Only 251 to 254 get here, because 255 was taken by the branch above; the
                    // option byte is still to come.
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == kSb) {
                    state_ = State::SubOption;
                } else if (b > kSe) {
                    commands.push_back({Command::Kind::Other, b, 0, {}});
                } else {
                    // The byte is reported but not delivered as data: FF 41 gives a Violation with
                    // verb 0x41.
                    commands.push_back({Command::Kind::Violation, b, 0, {}});
                }
                break;
            case State::Option:
                commands.push_back({Command::Kind::Negotiation, verb_, b, {}});
                state_ = State::Data;
                break;
            case State::SubOption:
                sub_ = {Command::Kind::Subnegotiation, kSb, b, {}};
                state_ = State::Sub;
                break;
            case State::Sub:
                if (b == kIac) {
                    state_ = State::SubIac;
                } else if (sub_.payload.size() < kMaxPayload) {
                    sub_.payload += static_cast<char>(b);
                }
                break;
            case State::SubIac:
                if (b == kIac) {
                    if (sub_.payload.size() < kMaxPayload) sub_.payload += static_cast<char>(b);
                    state_ = State::Sub;
                } else if (b == kSe) {
                    commands.push_back(std::move(sub_));
                    sub_ = {};
                    state_ = State::Data;
                } else {
                    // A command inside a sub-negotiation: the peer broke the framing. Drop the
                    // sub-negotiation and take the byte as the command it names.
                    commands.push_back({Command::Kind::Violation, b, 0, {}});
                    sub_ = {};
                    state_ = State::Data;
                    // Same ranges as in State::Iac, but lower values add nothing, as the violation
                    // is already recorded.
                    if (b >= kWill) {
                        verb_ = b;
                        state_ = State::Option;
                    } else if (b == kSb) {
                        state_ = State::SubOption;
                    } else if (b > kSe) {
                        commands.push_back({Command::Kind::Other, b, 0, {}});
                    }
                }
                break;
        }
    }
    return count;
}

std::string Escape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (const char c : data) {
        out += c;
        if (static_cast<std::uint8_t>(c) == kIac) out += c;
    }
    return out;
}

std::string Negotiation(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Subnegotiation(std::uint8_t option, std::string_view payload) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    // Option 44 with payload 01 FF goes out as FF FA 2C 01 FF FF FF F0.
    out += Escape(payload);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

}  // namespace trv4::telnet
