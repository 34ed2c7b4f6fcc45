#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/ModemLogic.h"
#include "sim/SimMeter.h"

namespace trv4::sim {

// What a meter's own modem does with the calls it gets, counted over its calls: the first
// busyCalls get BUSY, the noAnswerCalls after those ring out (NO ANSWER), and its first call
// that connects loses the carrier once the meter has sent dropAfterBytes, or after its
// dropAfterReplies-th complete reply (the calling modem's dropPause later; 0: never).
struct DialMeterFaults {
    int busyCalls = 0;
    int noAnswerCalls = 0;
    std::size_t dropAfterBytes = 0;
    std::size_t dropAfterReplies = 0;
};

// One call the network carried, or refused.
struct NetworkCall {
    int modem = 0;  // the modem's index, in the order the modems joined
    std::string number;
    DialRoute::Kind route = DialRoute::Kind::NoCarrier;
    bool engaged = false;  // Busy because another call held the meter's line
    ModemLogic::Clock::time_point dialled{};
    ModemLogic::Clock::time_point ended{};  // the line free again; dialled while it is not
    std::optional<CallEnd> end;             // how a call ended; none while it lasts
};

// The GSM network behind several simulated modems (SimModem): meters reached by number, each a
// strict SimMeter on a line of its own with its own faults. A meter's line takes one call at a
// time: a second modem dialling it while it rings or is in a call gets BUSY, as a real GSM
// modem beside a meter answers. Unknown numbers get NO CARRIER. Records every call for tests.
// Thread-safety: all members may be called from any thread.
class GsmNetwork {
public:
    GsmNetwork();
    ~GsmNetwork();
    GsmNetwork(const GsmNetwork&) = delete;
    GsmNetwork& operator=(const GsmNetwork&) = delete;

    // A meter reached by number. Throws std::invalid_argument for a number given twice, and
    // std::system_error without a pty.
    SimMeter& AddMeter(const std::string& number, MeterConfig meter, DialMeterFaults faults = {});
    // Throws std::out_of_range for a number not added.
    SimMeter& Meter(const std::string& number);
    std::vector<std::string> Numbers() const;
    std::vector<NetworkCall> Calls() const;

    // For the modems. A modem joins once and gets its index.
    int JoinModem();
    struct Route {
        DialRoute route;
        std::string device;  // Connect: the meter's line, which the modem opens when it connects
    };
    Route Dial(int modem, const std::string& number);
    // The line the modem dialled is free again.
    void Ended(int modem, CallEnd how);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trv4::sim
