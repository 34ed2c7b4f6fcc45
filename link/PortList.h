#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trv4 {

// The serial ports this system has, for the port list: on Linux the serial devices that
// exist (PortListPosix.h), on Windows the ports the registry lists, sorted by PortNameLess.
// Either way followed by the colon-separated names of the environment variable
// TRV4_EXTRA_PORTS. Never opens a device.
std::vector<std::string> SystemSerialPorts();

// Order as a person counts: letters without regard to case, runs of digits by their value,
// so COM2 comes before COM10 and com3 before COM4.
bool PortNameLess(std::string_view a, std::string_view b);

// The non-empty names of a colon-separated list.
std::vector<std::string> SplitPortNames(std::string_view list);

}  // namespace trv4
