#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace trv4 {

// The port names (the data of every value) under root\keyPath, sorted by PortNameLess, no
// duplicates; empty when the key is missing or cannot be read. The value names (the
// driver's device names) are not shown.
std::vector<std::string> RegistrySerialPorts(HKEY root, const wchar_t* keyPath);

}  // namespace trv4
