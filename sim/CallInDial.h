#pragma once

#include <string>

namespace trv4::sim {

// Connects out to "HOST:PORT" or "[V6]:PORT" (numeric addresses only), as a modem in client
// mode does: a non-blocking, close-on-exec socket with small writes sent at once. The
// descriptor, or -1 with the reason in error. source: the local address to call from (numeric,
// of target's family), or empty.
int DialCallIn(const std::string& target, const std::string& source, std::string& error);

}  // namespace trv4::sim
