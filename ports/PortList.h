#pragma once

// The list of ports a user picks from. Each platform finds its devices in a backend file of
// its own (PortListPosix.cpp, ...); what is shared lives in PortList.cpp.

#include <string>
#include <string_view>
#include <vector>

namespace trv4 {

// One entry of a port list: the name a reading opens and the text a list shows for it.
struct PortEntry {
    std::string name;
    std::string label;  // the name itself unless there is more to tell, e.g. "... → ttyUSB0"

    bool operator==(const PortEntry&) const = default;
};

// Entries for the colon-separated names of extraPorts (the form of TRV4_EXTRA_PORTS), in the
// order given; empty names are skipped.
std::vector<PortEntry> ExtraPortEntries(std::string_view extraPorts);

// Sorts by name as text (case-insensitive first, so COM10 comes before COM2) and keeps one
// entry per name: the first one given.
void SortPortList(std::vector<PortEntry>& entries);

// The ports of this system as they are now, read afresh on every call: the platform's serial
// devices plus the names in TRV4_EXTRA_PORTS, sorted, one entry per name. Opens no device.
std::vector<PortEntry> SystemPortList();

// The names of SystemPortList().
std::vector<std::string> SystemSerialPorts();

// Order as a person counts: letters without regard to case, runs of digits by their value, so
// COM2 comes before COM10 and com3 before COM4. The Windows port list is sorted so.
bool PortNameLess(std::string_view a, std::string_view b);

// A port name as this platform writes it, to show a user how to type one.
std::string_view TypicalPortName();

}  // namespace trv4
