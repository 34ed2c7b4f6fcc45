/*
 * Turns a call's result into a fixed lower-case text, one for each value the switch names.
 */
#include "store/StoredCall.h"

namespace trv4 {

const char* CallResultText(CallResult result) {
    switch (result) {
        case CallResult::Connected:
            return "connected";
        case CallResult::Busy:
            return "busy";
        case CallResult::NoAnswer:
            return "no-answer";
        case CallResult::NoCarrier:
            return "no-carrier";
        case CallResult::NoDialtone:
            return "no-dialtone";
        case CallResult::Error:
            return "error";
        case CallResult::CmeError:
            return "cme-error";
        case CallResult::InitRefused:
            return "init-refused";
        case CallResult::ModemSilent:
            return "modem-silent";
        case CallResult::NoConnectInTime:
            return "no-connect-in-time";
        case CallResult::CarrierLost:
            return "carrier-lost";
        case CallResult::Abandoned:
            return "abandoned";
    }
    // Reached only by a value outside the cases above, such as a number cast to CallResult, so the
    // caller gets a usable text even then.
    return "abandoned";
}

}  // namespace trv4
