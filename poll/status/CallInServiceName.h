#pragma once

#include <string>

#include "poll/list/MeterList.h"

namespace trv4::poll {

// The name the list's call-in service writes its status rows under: listen_service, else this
// computer's host name ("trv4-poll" when the system tells none).
std::string CallInServiceName(const MeterList& list);

}  // namespace trv4::poll
