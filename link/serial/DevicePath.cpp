/*
 * Trims spaces and tabs, then prefixes names without backslash, slash or colon; a blank name gives
 * an empty string.
 */
#include "link/serial/DevicePath.h"

namespace trv4 {

std::string WindowsDevicePath(std::string_view name) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (name.find_first_of("\\/:") != std::string_view::npos) return std::string(name);
    return "\\\\.\\" + std::string(name);
}

}  // namespace trv4
