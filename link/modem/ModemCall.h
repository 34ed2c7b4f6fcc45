#pragma once

// The AT dialog that places and ends a data call, over whatever carries the bytes to the modem
// and back: written once for the call on Open and the hang-up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/CallRecord.h"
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
    // Sets the DTR line (false drops it); false when the device has no such line. Empty: none.
    std::function<bool(bool on)> SetDtr;
};

// How placing a call went: Connected, or why not, with the modem's result line.
struct CallAttempt {
    CallOutcome Outcome = CallOutcome::Abandoned;
    std::string ModemReply;  // e.g. "CONNECT 9600", "BUSY"; empty when the modem said nothing
    std::optional<int> CmeError;
    // Not Connected: the failure, a sentence for the person (UTF-8).
    std::string FailureText;
};

// Wakes the modem with AT (three tries), sends the init string, dials and waits for CONNECT
// within the settings' limit. Not connected: the modem is back in command mode as far as it
// answers.
CallAttempt PlaceCall(const ModemLine& line, const DialSettings& settings);

// Brings the modem back to command mode and hangs up: unless the carrier is gone already, the
// escape sequence between its guard times and ATH, or with HangUpMethod::Dtr a drop of DTR and
// then AT. False when the modem did not confirm.
bool EndCall(const ModemLine& line, const DialSettings& settings, bool inCommandMode);

}  // namespace trv4
