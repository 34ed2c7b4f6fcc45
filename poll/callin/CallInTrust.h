#pragma once

#include <string>

namespace trv4::poll {

// What a connection that called in has shown of itself beyond its identifier, which anyone who
// has seen it may send.
struct CallInTrust {
    bool inMeterAllow = false;  // it came from an address of its meter's call_in_allow
    // It came over TLS with a client certificate of listen_tls_ca (the utility's own CA).
    bool clientCertificate = false;
    // That certificate is the one its meter is bound to (call_in_cert).
    bool boundCertificate = false;
};

// Whether such a connection may take the place of its meter's connection that is open: an
// impostor must not close the real modem's.
bool MayReplaceOpenConnection(const CallInTrust& trust);

// Why the list's own access code is not sent over such a connection; empty: it may be.
std::string AccessCodeWithheld(const CallInTrust& trust);

}  // namespace trv4::poll
