#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "publish/MqttClient.h"
#include "publish/PublishQueue.h"

namespace trv4 {

// What one round of publishing did: messages the broker acknowledged, and one text per
// problem (the broker down or refusing the login, a message it refused) for the user.
struct PublishOutcome {
    int published = 0;
    std::vector<std::string> problems;
};

// Publishes saved readings from a store's queue over one MQTT connection, after each meter's
// reading: readings are stored first, so a broker that is down costs nothing but the delay,
// and what is missed goes out on a later round or the next run. A message the broker refuses
// (too large, not allowed) can never go and is passed over, with a problem reported. Safe to
// call from several polling threads (one at a time publishes). Each round connects anew and
// disconnects at its end.
class ReadingPublisher {
public:
    explicit ReadingPublisher(MqttSettings settings,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5),
                              std::chrono::milliseconds retryPause = std::chrono::seconds(60));

    // stopRequested is asked before each message: when true the round ends there, what the
    // broker acknowledged marked published, as when the broker goes away.
    PublishOutcome PublishPending(PublishQueue& queue,
                                  const std::function<bool()>& stopRequested = {});

private:
    std::mutex mutex_;
    MqttClient client_;
    std::chrono::milliseconds retryPause_;
    // After a failed connection, no new attempt before this (a broker that is down costs one
    // time-out per pause, not one per meter).
    std::chrono::steady_clock::time_point retryAfter_{};
};

}  // namespace trv4
