#include "poll/batch/PortGroups.h"

#include <map>
#include <string>

namespace trv4::poll {

std::vector<std::vector<std::size_t>> GroupByPort(const std::vector<MeterEntry>& meters) {
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::string, std::size_t> groupOfPort;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const auto [at, added] = groupOfPort.emplace(meters[i].port, groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(i);
    }
    return groups;
}

}  // namespace trv4::poll
