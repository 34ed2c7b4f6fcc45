#pragma once

// The POSIX port search, with its roots open to tests.

#include <string>
#include <string_view>
#include <vector>

#include "ports/PortList.h"

namespace trv4 {

// Where serial devices are looked for; tests point these at a folder tree of their own.
struct PortRoots {
    std::string dev = "/dev";
    std::string sysClassTty = "/sys/class/tty";
};

// Serial devices that exist under the roots: ttyS* backed by hardware (a sysfs device whose
// uart type is not "unknown"), ttyUSB*, ttyACM* and the stable names in serial/by-id, labelled
// with the device they point to ("/dev/serial/by-id/usb-FTDI...-port0 → ttyUSB0"; a name whose
// device has gone is left out); plus the names of extraPorts as given. Sorted by
// SortPortList. Never opens a device.
std::vector<PortEntry> FindSerialPorts(const PortRoots& roots, std::string_view extraPorts);

}  // namespace trv4
