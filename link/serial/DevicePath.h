#pragma once

#include <string>
#include <string_view>

namespace trv4 {

// The path that opens a serial port typed by the user on Windows. A bare device name
// (COM12, com3, CNCA0) gets the device namespace prefix "\\.\", without which COM10 and above
// cannot be opened; a name already in a namespace (\\.\COM12, \\?\...) or a path with a
// folder or drive stays as it is. Blanks around the name are dropped.
std::string WindowsDevicePath(std::string_view name);

}  // namespace trv4
