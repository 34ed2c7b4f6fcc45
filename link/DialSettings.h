#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace trv4 {

// A meter reached through a modem on a local serial port: the call placed on Open and ended
// on Close. No number: the port is an ordinary line.
struct DialSettings {
    std::string Number;  // dialled as given, e.g. "+79001234567"
    // For a GSM data call (CSD): no echo, verbose result codes, DTR drop hangs up, 9600 bit/s
    // non-transparent.
    std::string InitString = "ATE0V1&D2+CBST=0,0,1";
    std::chrono::milliseconds ConnectLimit{60000};
    // Silence the modem needs before and after "+++" to take it as the escape (register S12).
    std::chrono::milliseconds GuardTime{1000};

    bool Dials() const { return !Number.empty(); }
};

// What ATD takes and a person types: digits, a leading +, and the * # , of service codes and
// pauses, 40 at most. Nothing that could end the command or start another.
bool IsDialNumber(std::string_view number);

}  // namespace trv4
