#pragma once

#include <chrono>
#include <string>

#include "reading/ReadingControls.h"

namespace trv4 {

// The readers' controls without a window: the meter and port a request names, the page and
// archive the engine reads now, and an elapsed-time clock that runs from each archive's start
// until the reading stops it, shown as the window's one-second timer shows it.
class RequestControls : public ReadingControls {
public:
    void Select(std::string serialNumberText, std::string portName, LogSink* log);
    void BeginCurrentData();
    void BeginArchive(int archive);

    std::string SerialNumberText() const override { return serialNumberText_; }
    std::string PortNameText() const override { return portName_; }
    int ActivePage() const override { return page_; }
    int ArchiveIndex() const override { return archive_; }
    std::string ArchiveName() const override;
    std::string ElapsedText() const override;
    void StopElapsedClock() override;
    LogSink* ExchangeLog() override { return log_; }

private:
    using Clock = std::chrono::steady_clock;

    std::string serialNumberText_;
    std::string portName_;
    LogSink* log_ = nullptr;
    int page_ = 0;
    int archive_ = 0;
    Clock::time_point started_{};
    bool running_ = false;
    std::string stoppedAt_ = "00:00:00";
};

}  // namespace trv4
