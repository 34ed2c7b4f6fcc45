#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/PortOpenError.h"

namespace trv4::cli {

struct PortProbe {
    std::string port;
    std::optional<PortOpenError> openError;  // the port could not be opened
    std::string identification;              // readable; empty when nothing answered
};

// Asks every port at once whether a meter sits behind it, sending nothing but the wake-up,
// the sign-on "/?!" and, once the identification has come or its time-out (the catalogue's)
// has passed, the break. Touches no shared protocol state and logs nothing. Returns one probe
// per port, in the order given; bounded in time (a few seconds) whatever the ports do.
std::vector<PortProbe> ProbePorts(const std::vector<std::string>& ports);

}  // namespace trv4::cli
