#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/PortList.h"

namespace trv4 {

// Where serial devices are looked for; tests point these at a folder tree of their own.
struct PortRoots {
    std::string dev = "/dev";
    std::string sysClassTty = "/sys/class/tty";
};

// Serial devices that exist under the roots: ttyS* backed by hardware (a sysfs device whose
// uart type is not "unknown"), ttyUSB*, ttyACM* and the stable names in serial/by-id, plus
// the colon-separated names of extraPorts as given. Sorted as text (case-insensitive), no
// duplicates. Never opens a device.
std::vector<std::string> FindSerialPorts(const PortRoots& roots, std::string_view extraPorts);

}  // namespace trv4
