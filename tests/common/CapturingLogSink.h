#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/LogSink.h"

namespace trv4::test {

// Collects the posted exchange-log lines; the receive thread posts too.
class CapturingLogSink : public LogSink {
public:
    void PostLogLine(std::string line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines of requests sent so far (" <-- ").
    std::vector<std::string> SentLines() const {
        std::vector<std::string> sent;
        for (const auto& line : Lines()) {
            if (line.find(" <-- ") != std::string::npos) sent.push_back(line);
        }
        return sent;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace trv4::test
