#pragma once

#include <string>

namespace trv4 {

// This computer's name as the system gives it (its host name; on Windows the DNS host name),
// UTF-8; empty when the system tells none.
std::string HostName();

}  // namespace trv4
