/*
 * Splits, orders and thins out lists of port names, whichever platform search found them. There
 * are two orders: SortPortList compares names as plain text, PortNameLess compares runs of digits
 * by value. Both ignore case first and fall back to an exact comparison, so two names tie only
 * when they are identical. Removing duplicates relies on this, as it looks at neighbours only.
 */
#include "ports/PortList.h"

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
    // When neither is less without regard to case, the exact bytes decide: COM3 goes before com3,
    // as 'C' is below 'c'. Without this, COM3, com3, COM3 would count as equal and the two copies
    // of COM3 could stay apart.
    return less || (!greater && a < b);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool PortNameLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the numbers by value: skip leading zeros, then the longer run is larger.
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && IsDigit(a[endA])) ++endA;
            while (endB < b.size() && IsDigit(b[endB])) ++endB;
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::string_view numberA = a.substr(startA, endA - startA);
            const std::string_view numberB = b.substr(startB, endB - startB);
            // With leading zeros gone, more digits means a larger number: COM2 against COM10 is
            // one digit against two. Runs of equal length compare as text, so no number is
            // converted and none can overflow.
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (numberA != numberB) return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[j]));
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // At least one name is used up here. The one that ended first is the smaller, so COM comes
    // before COM1.
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

std::vector<PortEntry> ExtraPortEntries(std::string_view extraPorts) {
    std::vector<PortEntry> entries;
    while (!extraPorts.empty()) {
        const std::size_t colon = extraPorts.find(':');
        // Without a colon the count is npos and substr takes all that is left, which is the last
        // name. "COM7::COM9" gives COM7, an empty name that is skipped, then COM9.
        const std::string name(extraPorts.substr(0, colon));
        if (!name.empty()) entries.push_back({name, name});
        if (colon == std::string_view::npos) break;
        extraPorts.remove_prefix(colon + 1);
    }
    return entries;
}

void SortPortList(std::vector<PortEntry>& entries) {
    // Stable, so that among entries of the same name the first one given stays in front and is the
    // one, with its label, that std::unique keeps.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return LessAsText(a.name, b.name);
    });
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
