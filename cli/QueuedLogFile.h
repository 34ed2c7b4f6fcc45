#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/LogSink.h"

namespace trv4::cli {

// The exchange log without a window: posted lines wait in order (from the engine and the
// receive thread alike) until the main thread stores them in the log file, stamped when
// stored, exactly as the window stores them.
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
    std::string path_;
    std::function<void(const std::string&)> onError_;
    std::mutex mutex_;
    std::vector<std::string> pending_;
};

}  // namespace trv4::cli
