#pragma once

#include <string>
#include <vector>

#include "publish/PublishQueue.h"

namespace trv4 {

struct OutgoingMessage {
    std::string topic;
    std::string payload;  // JSON, UTF-8
    bool retained = false;
};

// The messages of one saved run, in the order they are published: its current values
// (<prefix>/<serial>/current, retained) when it read them, each record it added
// (<prefix>/<serial>/<archive>, oldest first), then its result (<prefix>/<serial>/status,
// retained). The order is fixed, so a run published in part continues where it stopped.
std::vector<OutgoingMessage> ReadingMessages(const PendingRun& run, const std::string& prefix);

}  // namespace trv4
