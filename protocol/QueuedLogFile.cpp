#include "protocol/QueuedLogFile.h"

#include <exception>

#include "protocol/ExchangeLog.h"

namespace trv4 {

QueuedLogFile::QueuedLogFile(std::string path, std::function<void(const std::string&)> onError)
    : path_(std::move(path)), onError_(std::move(onError)) {}

void QueuedLogFile::PostLogLine(std::string line) {
    std::lock_guard lock(mutex_);
    // Taken under the lock, so the stamps rise in the order the lines are stored.
    pending_.emplace_back(std::chrono::system_clock::now(), std::move(line));
}

void QueuedLogFile::Flush() {
    std::vector<StampedLine> lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
    }
    for (const auto& [posted, line] : lines) {
        try {
            AppendLogListText(path_, LogListText(line, posted), posted);
        } catch (const std::exception& error) {
            if (onError_) onError_(error.what());
        }
    }
}

}  // namespace trv4
