#include "poll/status/CallInServiceName.h"

#include "platform/HostName.h"

namespace trv4::poll {

std::string CallInServiceName(const MeterList& list) {
    if (!list.listen.service.empty()) return list.listen.service;
    const std::string host = HostName();
    return host.empty() ? "trv4-poll" : host;
}

}  // namespace trv4::poll
