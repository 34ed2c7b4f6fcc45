#pragma once

// The AT dialog that places and ends a data call, over whatever carries the bytes to the modem
// and back: written once for the call on Open and the hang-up on Close.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/DialSettings.h"

namespace trv4 {

struct ModemLine {
    std::function<bool(std::string_view)> Send;
    // What arrives within waitMs (at most); empty when nothing did.
    std::function<std::string(int waitMs)> Receive;
    // One line of the dialog for the exchange log (UTF-8).
    std::function<void(const std::string&)> Note;
    // Asked while a reply is awaited; false gives the call up. Empty: wait it out.
    std::function<bool()> KeepWaiting;
};

// Wakes the modem with AT (three tries), sends the init string, dials and waits for CONNECT
// within the settings' limit. Nothing when the call is up (connectLine holds the modem's
// line); otherwise the failure, a sentence for the person (UTF-8), with the modem back in
// command mode as far as it answers.
std::optional<std::string> PlaceCall(const ModemLine& line, const DialSettings& settings,
                                     std::string& connectLine);

// Brings the modem back to command mode (the escape sequence between its guard times, unless
// the carrier is gone already) and hangs up with ATH. False when the modem did not confirm.
bool EndCall(const ModemLine& line, const DialSettings& settings, bool inCommandMode);

}  // namespace trv4
