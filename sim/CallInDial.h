#pragma once

#include <string>

namespace trv4::sim {

// Connects out to "HOST:PORT" or "[V6]:PORT" (numeric addresses only), as a modem in client
// mode does: a non-blocking, close-on-exec socket with small writes sent at once. The
// descriptor, or -1 with the reason in error.
int DialCallIn(const std::string& target, std::string& error);

}  // namespace trv4::sim
