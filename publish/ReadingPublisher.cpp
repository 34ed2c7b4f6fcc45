#include "publish/ReadingPublisher.h"

#include "publish/ReadingMessages.h"

namespace trv4 {

ReadingPublisher::ReadingPublisher(MqttSettings settings, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds retryPause)
    : client_(std::move(settings), timeout), retryPause_(retryPause) {}

PublishOutcome ReadingPublisher::PublishPending(PublishQueue& queue) {
    std::lock_guard lock(mutex_);
    PublishOutcome outcome;
    if (std::chrono::steady_clock::now() < retryAfter_) return outcome;
    queue.PublishPending([&](const PendingRun& run) {
        PublishQueue::Progress progress{run.messagesDone, false};
        const auto messages = ReadingMessages(run, client_.Settings().topicPrefix);
        try {
            while (progress.messagesDone < static_cast<int>(messages.size())) {
                const OutgoingMessage& message = messages[progress.messagesDone];
                try {
                    client_.Publish(message.topic, message.payload, message.retained);
                    ++outcome.published;
                } catch (const MessageRefused& refused) {
                    outcome.problems.push_back(std::string(refused.what()) +
                                               "; the message is left out");
                }
                ++progress.messagesDone;
            }
            progress.finished = true;
        } catch (const PublishError& error) {
            outcome.problems.push_back(std::string(error.what()) +
                                       "; the readings are stored and will be published later");
            retryAfter_ = std::chrono::steady_clock::now() + retryPause_;
        }
        return progress;
    });
    // A round per meter, and a meter's reading may take longer than the broker's keep-alive:
    // each round has a connection of its own.
    client_.Disconnect();
    return outcome;
}

}  // namespace trv4
