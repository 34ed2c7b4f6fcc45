/*
 * Turns a colon-separated list into port entries and puts entries into a case-insensitive text
 * order without repeated names.
 */
#include "link/PortList.h"

#include <algorithm>
#include <cctype>

namespace trv4 {

namespace {

bool LessAsText(const std::string& a, const std::string& b) {
    const auto lowerLess = [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    };
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), lowerLess);
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), lowerLess);
    // Names equal but for case fall back to byte order, so COM3 comes before com3 and different
    // names never tie. Digits compare as characters: COM10 precedes COM2.
    return less || (!greater && a < b);
}

}  // namespace

std::vector<PortEntry> ExtraPortEntries(std::string_view extraPorts) {
    std::vector<PortEntry> entries;
    while (!extraPorts.empty()) {
        const std::size_t colon = extraPorts.find(':');
        const std::string name(extraPorts.substr(0, colon));
        if (!name.empty()) entries.push_back({name, name});
        // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
        // not end.
        if (colon == std::string_view::npos) break;
        extraPorts.remove_prefix(colon + 1);
    }
    return entries;
}

void SortPortList(std::vector<PortEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return LessAsText(a.name, b.name);
    });
    // Sorting has made equal names adjacent; being stable, it leaves the earliest entry first, and
    // that one is kept.
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const PortEntry& a, const PortEntry& b) { return a.name == b.name; }),
        entries.end());
}

std::vector<std::string> SystemSerialPorts() {
    std::vector<std::string> names;
    for (PortEntry& entry : SystemPortList()) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace trv4
