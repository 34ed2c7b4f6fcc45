#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/CallRecord.h"

namespace trv4 {

// A call a modem placed for a reading (a dial-up meter), as the stores keep it: the calls of a
// run belong to it, so a meter tried again after BUSY shows every call it cost.

struct StoredCall {
    std::string modem;                            // the port its modem is on
    std::string number;                           // as dialled
    CallOutcome result = CallOutcome::Abandoned;  // its text: kCallOutcomes
    std::string modemReply;  // the modem's result line, e.g. "BUSY"; empty when none
    std::chrono::system_clock::time_point placed;
    std::optional<std::chrono::system_clock::time_point> connected;
    std::chrono::system_clock::time_point ended;  // the modem free again
    long long lengthMs = 0;  // from CONNECT to the end of the hang-up; 0 when never connected
};

}  // namespace trv4
