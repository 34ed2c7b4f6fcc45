#pragma once

#include <string>

namespace trv4 {

// Receiver of exchange-log lines (the window, or a test). A posted line is the raw bytes
// of one request or reply, prefixed by the port name and a direction marker, in code page
// 1251. Thread-safety: PostLogLine may be called from any thread; the line is handed over
// by value, so the sender may reuse its own text at once.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void PostLogLine(std::string line) = 0;
};

}  // namespace trv4
