#pragma once

#include <toml++/toml.h>

#include <map>
#include <string>
#include <vector>

#include "poll/list/MeterList.h"
#include "poll/list/MeterListValues.h"

namespace trv4::poll {

// Reads a parsed list by its sections' keys (MeterListKeys) and checks what needs more than one
// key: each meter's serial, year and way in; serial numbers, numbers to dial and modems given
// once; the pool's ports, call-in identifiers and TLS files fitting together. Throws
// MeterListError on the first fault.
class ListChecker : public ListValues {
public:
    using ListValues::ListValues;

    MeterList Check(const toml::table& root);
    // One [[meter]] or [[modem]] table, in the list's order.
    MeterEntry Meter(const toml::table& table);
    ModemEntry Modem(const toml::table& table);

private:
    void CheckDialling(const MeterList& list) const;
    void CheckCallInIds(const toml::table& root, const MeterList& list) const;
    void CheckTls(const toml::table& root, const MeterList& list) const;

    std::map<int, int> serials_;  // serial number -> line
    // Per meter, in the list's order: its table, and its port (or its table).
    std::vector<toml::source_region> meterWhere_;
    std::vector<toml::source_region> portWhere_;
    std::map<std::string, std::vector<toml::source_region>> dialAt_;  // number -> where given
    std::map<std::string, int> modemPorts_;                           // modem's port -> line
};

}  // namespace trv4::poll
