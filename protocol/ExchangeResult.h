#pragma once

#include <cstdint>

namespace trv4 {

// How a run of exchange steps ended. The values are the engine's historic codes.
enum class ExchangeResult : std::int32_t {
    Ok = 0,             // every reply accepted
    TriesUsedUp = 1,    // the try count ran out
    ReplyRejected = 3,  // one reply was not accepted (a single wait, inside a run)
    Stopped = 5,        // the stop flag was found set
    NoPort = 100,       // no port, or one that is not open
    CarrierLost = 101,  // the modem said NO CARRIER: nothing sent from then on reaches the meter
};

}  // namespace trv4
