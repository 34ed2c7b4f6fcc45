#pragma once

#include <string>

namespace trv4::sim {

class CallInTls;

// Connects out to "HOST:PORT" or "[V6]:PORT" (numeric addresses only), as a modem in client
// mode does: a non-blocking, close-on-exec socket with small writes sent at once. The
// descriptor, or -1 with the reason in error. A source address other than empty binds the
// socket to it first (a modem's own address on loopback, e.g. 127.0.0.7). With tls, the
// connection is secured and the descriptor is the plaintext's.
int DialCallIn(const std::string& target, const std::string& source, const CallInTls* tls,
               std::string& error);

// Why a source address does not go with the target (not a numeric address of its family), or
// empty when it does.
std::string CallInSourceProblem(const std::string& target, const std::string& source);

}  // namespace trv4::sim
