/*
 * Puts call records into one line of words. CallsSeen tells one modem's side from its own counters
 * and list of ends, while CallsTo picks one number's calls out of the network's list and words
 * each through CallWord. Both take the words for an end from EndWord.
 */
#include "sim/CallReport.h"

namespace trv4::sim {
namespace {

const char* EndWord(CallEnd end) {
    switch (end) {
        case CallEnd::Ath:
            return "ath";
        case CallEnd::Dtr:
            return "dtr";
        case CallEnd::CarrierLost:
            return "carrier-lost";
        case CallEnd::Aborted:
            return "aborted";
    }
    return "?";
}

// The route decides first, and the end matters only for a call routed to the meter: a busy call
// reads "busy" or "engaged" however it was ended.
std::string CallWord(const NetworkCall& call) {
    switch (call.route) {
        case DialRoute::Kind::Connect:
            if (!call.end) return "up";
            // Broken off while dialling: it never connected.
            if (*call.end == CallEnd::Aborted) return "aborted";
            return std::string("connected ") + EndWord(*call.end);
        case DialRoute::Kind::Busy:
            return call.engaged ? "engaged" : "busy";
        case DialRoute::Kind::NoAnswer:
            return "no-answer";
        case DialRoute::Kind::NoCarrier:
            return "no-carrier";
    }
    return "?";
}

}  // namespace

std::string CallsSeen(const ModemRecord& record) {
    std::string text = "calls: " + std::to_string(record.calls) + " dialled, " +
                       std::to_string(record.connects) + " connected; ended:";
    for (const CallEnd end : record.ends) text += std::string(" ") + EndWord(end);
    return text;
}

std::string CallsTo(const std::string& number, const std::vector<NetworkCall>& calls) {
    std::string text = "calls:";
    bool any = false;
    for (const NetworkCall& call : calls) {
        if (call.number != number) continue;
        // The first call follows the colon after a space, later ones after a comma.
        text += (any ? ", " : " ") + CallWord(call);
        any = true;
    }
    return any ? text : text + " none";
}

}  // namespace trv4::sim
