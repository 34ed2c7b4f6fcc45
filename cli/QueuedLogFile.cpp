/*
 * Keeps posted log lines in a vector behind a mutex until Flush takes the whole batch and appends
 * it to the file line by line.
 */
#include "cli/QueuedLogFile.h"

#include <chrono>
#include <exception>

#include "protocol/ExchangeLog.h"

namespace trv4::cli {

QueuedLogFile::QueuedLogFile(std::string path, std::function<void(const std::string&)> onError)
    : path_(std::move(path)), onError_(std::move(onError)) {}

void QueuedLogFile::PostLogLine(std::string line) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(line));
}

void QueuedLogFile::Flush() {
    std::vector<std::string> lines;
    {
        // Swapping under the lock leaves the file writes outside it, so a posting thread does not
        // wait for them.
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
    }
    for (const std::string& line : lines) {
        try {
            AppendLogListText(path_, LogListText(line, std::chrono::system_clock::now()));
        } catch (const std::exception& error) {
            if (onError_) onError_(error.what());
        }
    }
}

}  // namespace trv4::cli
