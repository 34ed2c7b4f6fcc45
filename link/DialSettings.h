#pragma once

#include <chrono>
#include <string>

namespace trv4 {

// How the program ends a call: the escape sequence "+++" between its guard times and ATH, or a
// drop of DTR, which a modem set with &D2 takes as the hang-up.
enum class HangUpMethod { Escape, Dtr };

// A meter reached through a modem on a local serial port: the call placed on Open and ended
// by HangUp. No number: the port is an ordinary line.
struct DialSettings {
    std::string Number;  // dialled as given, e.g. "+79001234567"
    // For a GSM data call (CSD): no echo, verbose result codes, DTR drop hangs up, 9600 bit/s
    // non-transparent.
    std::string InitString = "ATE0V1&D2+CBST=0,0,1";
    std::chrono::milliseconds ConnectLimit{60000};
    // Silence the modem needs before and after "+++" to take it as the escape (register S12).
    std::chrono::milliseconds GuardTime{1000};
    HangUpMethod HangUp = HangUpMethod::Escape;

    bool Dials() const { return !Number.empty(); }
};

// What ATD takes and a person types: digits, a leading +, and the * # , of service codes and
// pauses, at most 40. Nothing that could end the command or start another.
bool IsDialNumber(const std::string& number);

// One line of printable ASCII of at most 80 characters: what a modem takes as a command.
bool IsModemCommand(const std::string& text);

// Whether the init string sets &D2 (a DTR drop hangs up), which the DTR hang-up relies on.
bool InitSetsDtrHangUp(const std::string& init);

}  // namespace trv4
