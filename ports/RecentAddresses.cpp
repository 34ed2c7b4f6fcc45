#include "ports/RecentAddresses.h"

#include <algorithm>

#include "link/net/PortAddress.h"
#include "platform/LineFile.h"

namespace fs = std::filesystem;

namespace trv4 {

namespace {

// A list of eight addresses is far below this; anything longer is not ours.
constexpr std::size_t kMaxFileBytes = 16 * 1024;
constexpr std::size_t kMaxNameLength = 300;

bool IsRecentAddress(const std::string& name) {
    std::string ignored;
    return name.size() <= kMaxNameLength && ParseNetworkAddress(name, ignored).has_value();
}

}  // namespace

std::vector<std::string> LoadRecentAddresses(const fs::path& file) {
    std::vector<std::string> names;
    for (std::string& line : ReadLines(file, kMaxFileBytes)) {
        if (names.size() == kRecentAddressLimit) break;
        if (IsRecentAddress(line) && std::find(names.begin(), names.end(), line) == names.end()) {
            names.push_back(std::move(line));
        }
    }
    return names;
}

bool RememberRecentAddress(const fs::path& file, const std::string& name, std::string& error) {
    if (!IsRecentAddress(name)) {
        error = "not a network address: " + name;
        return false;
    }
    std::vector<std::string> names = LoadRecentAddresses(file);
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    names.insert(names.begin(), name);
    if (names.size() > kRecentAddressLimit) names.resize(kRecentAddressLimit);

    return WriteLinesAtomically(file, names, error);
}

fs::path DefaultRecentAddressesFile() {
    const fs::path folder = UserConfigFolder();
    // Joining to an empty folder would give a relative path, and the list would land in the
    // current directory.
    return folder.empty() ? fs::path() : folder / "recent-addresses";
}

}  // namespace trv4
