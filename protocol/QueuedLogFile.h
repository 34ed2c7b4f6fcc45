#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/LogSink.h"

namespace trv4 {

// The exchange log without a window: posted lines wait in order (from the engine and the
// receive thread alike) until the main thread stores them in the log file. Each is stamped
// when posted, not when stored: a line posted while the main thread is busy elsewhere (a
// modem's dialog, placed before the first exchange stores anything) keeps its own moment.
// Thread-safety: PostLogLine from any thread; Flush on the main thread only.
class QueuedLogFile : public LogSink {
public:
    // onError gets the text of each failure to store a line (the line is lost, later ones are
    // still tried).
    QueuedLogFile(std::string path, std::function<void(const std::string&)> onError);

    void PostLogLine(std::string line) override;
    // Stores every line posted so far, in the order posted.
    void Flush();

private:
    using StampedLine = std::pair<std::chrono::system_clock::time_point, std::string>;

    std::string path_;
    std::function<void(const std::string&)> onError_;
    std::mutex mutex_;
    std::vector<StampedLine> pending_;
};

}  // namespace trv4
