#include "ports/PortListPosix.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace trv4 {

namespace {

bool HasNumberedPrefix(const std::string& name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The kernel creates ttyS0..ttyS31 whether or not a UART answers at those addresses; only a
// port with a device behind it and a known uart type can be opened and used.
bool IsHardwareUart(const PortRoots& roots, const std::string& name) {
    std::error_code ec;
    const fs::path sys = fs::path(roots.sysClassTty) / name;
    if (!fs::exists(sys / "device", ec)) return false;
    std::ifstream typeFile(sys / "type");
    if (!typeFile) return true;  // no type attribute: trust the device link
    std::string type;
    typeFile >> type;
    return type != "0";  // PORT_UNKNOWN
}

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

// udev makes the stable names links to the device ("../../ttyUSB0"); the list shows both, so
// the user can tell which adapter is which. A link whose device has gone is no port.
std::optional<PortEntry> StableNameEntry(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec || target.filename().empty()) return PortEntry{path.string(), path.string()};
    return PortEntry{path.string(), path.string() + " → " + target.filename().string()};
}

}  // namespace

std::vector<PortEntry> FindSerialPorts(const PortRoots& roots, std::string_view extraPorts) {
    std::vector<PortEntry> ports;
    const fs::path dev(roots.dev);
    for (const std::string& name : EntryNames(dev)) {
        if (HasNumberedPrefix(name, "ttyUSB") || HasNumberedPrefix(name, "ttyACM") ||
            (HasNumberedPrefix(name, "ttyS") && IsHardwareUart(roots, name))) {
            const std::string path = (dev / name).string();
            ports.push_back({path, path});
        }
    }
    const fs::path byId = dev / "serial" / "by-id";
    for (const std::string& name : EntryNames(byId)) {
        if (auto entry = StableNameEntry(byId / name)) ports.push_back(std::move(*entry));
    }
    for (PortEntry& extra : ExtraPortEntries(extraPorts)) ports.push_back(std::move(extra));
    SortPortList(ports);
    return ports;
}

std::vector<PortEntry> SystemPortList() {
    const char* extra = std::getenv("TRV4_EXTRA_PORTS");
    return FindSerialPorts(PortRoots{}, extra != nullptr ? extra : "");
}

std::string_view TypicalPortName() {
    return "/dev/ttyUSB0";
}

}  // namespace trv4
