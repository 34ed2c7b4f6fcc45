/*
 * Decides from what a connection has proved whether it may displace another and whether the access
 * code is withheld.
 */
#include "poll/callin/CallInTrust.h"

namespace trv4::poll {

bool MayReplaceOpenConnection(const CallInTrust& trust) {
    return trust.inMeterAllow || trust.boundCertificate;
}

std::string AccessCodeWithheld(const CallInTrust& trust) {
    // Any verified client certificate is enough here; replacing needs the bound one.
    if (trust.inMeterAllow || trust.clientCertificate) return "";
    return "the meter refused the standard access codes, and the list's access_code is not sent "
           "over a call-in connection of a meter without call_in_allow or a TLS client "
           "certificate (anyone may send its identifier)";
}

}  // namespace trv4::poll
