#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace trv4 {

// A call a modem placed for a reading (a dial-up meter), as the stores keep it: the calls of a
// run belong to it, so a meter tried again after BUSY shows every call it cost.

// How the call went.
enum class CallResult {
    Connected,        // came about, and was hung up
    Busy,             // BUSY
    NoAnswer,         // NO ANSWER
    NoCarrier,        // NO CARRIER to the dialling
    NoDialtone,       // NO DIALTONE: the modem had no network
    Error,            // ERROR to the dialling
    CmeError,         // +CME ERROR: n (the number in modemReply)
    InitRefused,      // the modem refused its init string, or did not answer it
    ModemSilent,      // no answer to AT
    NoConnectInTime,  // no CONNECT within the limit
    CarrierLost,      // connected, then lost during the reading
    Abandoned,        // given up while dialling (a stop)
};
// "connected", "busy", "no-answer", "no-carrier", "no-dialtone", "error", "cme-error",
// "init-refused", "modem-silent", "no-connect-in-time", "carrier-lost", "abandoned": the texts
// stores keep.
const char* CallResultText(CallResult result);

struct StoredCall {
    std::string modem;   // the port its modem is on
    std::string number;  // as dialled
    CallResult result = CallResult::Abandoned;
    std::string modemReply;  // the modem's result line, e.g. "BUSY"; empty when none
    std::chrono::system_clock::time_point placed;
    std::optional<std::chrono::system_clock::time_point> connected;
    std::chrono::system_clock::time_point ended;  // the modem free again
    long long lengthMs = 0;  // from CONNECT to the end of the hang-up; 0 when never connected
};

}  // namespace trv4
