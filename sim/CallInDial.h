#pragma once

#include <string>

namespace trv4::sim {

class CallInTls;

// Connects out to "HOST:PORT" or "[V6]:PORT" (numeric addresses only), as a modem in client
// mode does: a non-blocking, close-on-exec socket with small writes sent at once. The
// descriptor, or -1 with the reason in error. With tls, the connection is secured and the
// descriptor is the plaintext's.
int DialCallIn(const std::string& target, const CallInTls* tls, std::string& error);

}  // namespace trv4::sim
