#pragma once

// Watches what a modem sends during a call for its NO CARRIER: pure, fed every byte the modem
// sent once and in order, whether a read handed it over or a purge was about to drop it, so a
// NO CARRIER split between two of them is seen as well as a whole one.

#include <string>
#include <string_view>

namespace trv4 {

enum class CarrierSign {
    None,
    Partial,  // the bytes end where a NO CARRIER may be on its way: a line end and "N", "NO C"...
    Lost,     // a whole NO CARRIER line: the call is over
};

class CarrierWatch {
public:
    // What the stream would show with bytes taken; nothing is kept.
    CarrierSign Peek(std::string_view bytes) const;
    // Takes the next bytes of the stream.
    CarrierSign Take(std::string_view bytes);

private:
    std::string tail_;  // enough of the stream's end to hold a NO CARRIER line begun there
};

// Whether bytes end in the beginning of a NO CARRIER line (after a line end, at least its
// "N"), or in the whole text still waiting for its line end.
bool EndsInCarrierLossStart(std::string_view bytes);

}  // namespace trv4
