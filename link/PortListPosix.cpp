/*
 * Collects candidate device paths from the dev folder, its by-id subfolder and the extra names,
 * then sorts the combined list and drops repeats. Names are judged by their form and, for ttyS
 * ports, by what sysfs says about them. File system errors shorten the list instead of being
 * reported.
 */
#include "link/PortListPosix.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace trv4 {

namespace {

bool HasNumberedPrefix(const std::string& name, std::string_view prefix) {
    // At least one digit must follow the prefix, and nothing but digits: ttyS0 passes, while ttyS
    // and ttySAC0 do not.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The kernel creates ttyS0..ttyS31 whether or not a UART answers at those addresses; only a
// port with a device behind it and a known uart type can be opened and used.
bool IsHardwareUart(const PortRoots& roots, const std::string& name) {
    std::error_code ec;
    const fs::path sys = fs::path(roots.sysClassTty) / name;
    // A failed lookup counts as no device, so the port is left out.
    if (!fs::exists(sys / "device", ec)) return false;
    std::ifstream typeFile(sys / "type");
    if (!typeFile) return true;  // no type attribute: trust the device link
    std::string type;
    typeFile >> type;
    return type != "0";  // PORT_UNKNOWN
}

// A folder that is absent or unreadable gives an empty list, so a system without serial/by-id
// needs no special case. An error midway keeps the names gathered so far.
std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    return names;
}

bool LessAsText(const std::string& a, const std::string& b) {
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    const bool less = std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](unsigned char x, unsigned char y) { return lower(x) < lower(y); });
    const bool greater = std::lexicographical_compare(
        b.begin(), b.end(), a.begin(), a.end(),
        [&](unsigned char x, unsigned char y) { return lower(x) < lower(y); });
    return less || (!greater && a < b);
}

}  // namespace

std::vector<std::string> FindSerialPorts(const PortRoots& roots, std::string_view extraPorts) {
    std::vector<std::string> ports;
    const fs::path dev(roots.dev);
    for (const std::string& name : EntryNames(dev)) {
        if (HasNumberedPrefix(name, "ttyUSB") || HasNumberedPrefix(name, "ttyACM") ||
            (HasNumberedPrefix(name, "ttyS") && IsHardwareUart(roots, name))) {
            ports.push_back((dev / name).string());
        }
    }
    const fs::path byId = dev / "serial" / "by-id";
    // A by-id name and the ttyUSB node it refers to are both listed, since duplicates are compared
    // as text and links are not resolved.
    for (const std::string& name : EntryNames(byId)) ports.push_back((byId / name).string());

    for (std::string& name : SplitPortNames(extraPorts)) ports.push_back(std::move(name));

    // The order ties only for identical strings, which puts duplicates side by side as unique
    // requires; names differing in case both stay.
    std::sort(ports.begin(), ports.end(), LessAsText);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<std::string> SystemSerialPorts() {
    // getenv returns null for an unset variable, and a string_view must not be built from null.
    const char* extra = std::getenv("TRV4_EXTRA_PORTS");
    return FindSerialPorts(PortRoots{}, extra != nullptr ? extra : "");
}

}  // namespace trv4
