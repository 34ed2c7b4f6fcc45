#pragma once

#include <string>
#include <vector>

#include "sim/GsmNetwork.h"
#include "sim/ModemLogic.h"

namespace trv4::sim {

// What a modem saw, for a test outside the process: "calls: 2 dialled, 1 connected; ended: ath
// aborted" (ath, dtr, carrier-lost, or aborted: a dialling broken off).
std::string CallsSeen(const ModemRecord& record);

// What the network carried to one number, in the order dialled, for a test outside the
// process: "calls: busy, no-answer, connected ath". A call is its route (busy, no-answer,
// no-carrier; engaged: busy as another modem held the line) or, where it reached the meter,
// how it ended (connected ath, connected dtr, connected carrier-lost; aborted: broken off while
// dialling; up: it lasts). "calls: none" when not dialled.
std::string CallsTo(const std::string& number, const std::vector<NetworkCall>& calls);

}  // namespace trv4::sim
