#include "ui/DialNumbers.h"

#include <algorithm>

#include "link/DialSettings.h"
#include "link/net/PortAddress.h"
#include "platform/LineFile.h"
#include "platform/UserConfigFolder.h"

namespace fs = std::filesystem;

namespace trv4 {

namespace {

// Eight short lines are far below this; anything longer is not ours.
constexpr std::size_t kMaxFileBytes = 16 * 1024;
constexpr std::size_t kMaxPortLength = 300;

bool IsKeptPort(const std::string& port) {
    return !port.empty() && port.size() <= kMaxPortLength && !IsNetworkPortName(port) &&
           std::none_of(port.begin(), port.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

std::vector<PortDialNumber> LoadDialNumbers(const fs::path& file) {
    std::vector<PortDialNumber> entries;
    for (const std::string& line : ReadLines(file, kMaxFileBytes)) {
        if (entries.size() == kDialNumberPortLimit) break;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        PortDialNumber entry{line.substr(0, tab), line.substr(tab + 1)};
        const bool known =
            std::any_of(entries.begin(), entries.end(),
                        [&](const PortDialNumber& e) { return e.port == entry.port; });
        if (!known && IsKeptPort(entry.port) && IsDialNumber(entry.number))
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::string DialNumberOf(const fs::path& file, const std::string& port) {
    for (const PortDialNumber& entry : LoadDialNumbers(file)) {
        if (entry.port == port) return entry.number;
    }
    return {};
}

bool RememberDialNumber(const fs::path& file, const std::string& port, const std::string& number,
                        std::string& error) {
    if (!IsKeptPort(port)) {
        error = "not a local port name: " + port;
        return false;
    }
    if (!number.empty() && !IsDialNumber(number)) {
        error = "not a telephone number: " + number;
        return false;
    }
    const std::vector<PortDialNumber> kept = LoadDialNumbers(file);
    std::vector<PortDialNumber> entries = kept;
    std::erase_if(entries, [&](const PortDialNumber& e) { return e.port == port; });
    if (!number.empty()) entries.insert(entries.begin(), {port, number});
    if (entries.size() > kDialNumberPortLimit) entries.resize(kDialNumberPortLimit);
    // A direct line read again and again leaves the file (and its folder) alone.
    if (entries == kept) return true;

    std::vector<std::string> lines;
    for (const PortDialNumber& e : entries) lines.push_back(e.port + '\t' + e.number);
    return WriteLinesAtomically(file, lines, error);
}

fs::path DefaultDialNumbersFile() {
    const fs::path folder = UserConfigFolder();
    return folder.empty() ? fs::path() : folder / "dial-numbers";
}

}  // namespace trv4
