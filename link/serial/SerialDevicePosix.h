#pragma once

// Parts of the POSIX backend that can be checked without a device.

#include <termios.h>

#include <string>

#include "link/SerialDevice.h"

namespace trv4 {

// Turns tio (the device's current state) into a raw line with the given settings and
// non-blocking reads; false with the reason when termios cannot express them.
bool MakeTermios(const LineSettings& settings, termios& tio, std::string& error);

// What an errno from opening path means for the person: its kind, the system's text and, when
// the right is missing, the group that owns the device.
PortOpenError ClassifyOpenError(int err, const std::string& path);

}  // namespace trv4
