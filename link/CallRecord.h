#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "platform/ValueTexts.h"

namespace trv4 {

// How a call through a modem ended, as the program tells it apart: the meter's side (busy, no
// answer: try later), the modem's own fault (silent, refusing its init string, no network, a
// SIM fault: another modem may do), or a call that came about.
enum class CallOutcome {
    Connected,        // CONNECT, and later hung up by the program
    Busy,             // BUSY: the meter's modem is in another call
    NoAnswer,         // NO ANSWER: it rang, nobody took the call
    NoCarrier,        // NO CARRIER to ATD: answered, but no data connection
    NoDialtone,       // NO DIALTONE: the modem has no network
    Error,            // ERROR to ATD (or any other answer that is no result of a call)
    CmeError,         // +CME ERROR: n (the number in CallRecord::CmeError)
    InitRefused,      // ERROR, or no answer, to the init string
    ModemSilent,      // no OK to AT
    NoConnectInTime,  // no result within the connect limit: the dialling was stopped
    CarrierLost,      // CONNECT, then NO CARRIER while the meter was being read
    Abandoned,        // given up by the program (a stop) while dialling
};

// The texts the stores keep (calls.result) and the poll summary shows.
inline constexpr std::array<ValueText<CallOutcome>, 12> kCallOutcomes{{
    {CallOutcome::Connected, "connected"},
    {CallOutcome::Busy, "busy"},
    {CallOutcome::NoAnswer, "no-answer"},
    {CallOutcome::NoCarrier, "no-carrier"},
    {CallOutcome::NoDialtone, "no-dialtone"},
    {CallOutcome::Error, "error"},
    {CallOutcome::CmeError, "cme-error"},
    {CallOutcome::InitRefused, "init-refused"},
    {CallOutcome::ModemSilent, "modem-silent"},
    {CallOutcome::NoConnectInTime, "no-connect-in-time"},
    {CallOutcome::CarrierLost, "carrier-lost"},
    {CallOutcome::Abandoned, "abandoned"},
}};
static_assert(RowsInValueOrder(kCallOutcomes));

// One call placed through a modem: what the program dialled, when, and how it went. Times of
// day by the system clock; the length by the steady clock.
struct CallRecord {
    std::string Modem;   // the port the modem is on
    std::string Number;  // as dialled
    CallOutcome Outcome = CallOutcome::Abandoned;
    // The modem's result line as it sent it ("BUSY", "+CME ERROR: 10", "CONNECT 9600"); empty
    // when it gave none.
    std::string ModemReply;
    std::optional<int> CmeError;  // CmeError: the modem's error number
    // When the program began the call (its first AT), when CONNECT came, and when the modem was
    // free again (the hang-up done, or the failure known).
    std::chrono::system_clock::time_point Placed;
    std::optional<std::chrono::system_clock::time_point> Connected;
    std::chrono::system_clock::time_point Ended;
    // How long the call was up, from CONNECT to the end of the hang-up (or the carrier's loss);
    // zero for a call that never connected. What the exchange log's "звонок" note says.
    std::chrono::milliseconds Length{0};
};

}  // namespace trv4
