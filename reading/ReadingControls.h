#pragma once

#include <string>

namespace trv4 {

class LogSink;

// What a reading takes, while it runs, from whoever runs it: the controls a window reads at the
// moment a reader needs them (never copies from Start), the clock of the elapsed time and where
// the port's exchange log goes. All texts UTF-8. Thread of the reading.
class ReadingControls {
public:
    virtual ~ReadingControls() = default;

    virtual std::string SerialNumberText() const = 0;
    virtual std::string PortNameText() const = 0;
    virtual int ActivePage() const = 0;  // 0 current data, 1 archives
    virtual int ArchiveIndex() const = 0;
    virtual std::string ArchiveName() const = 0;

    // "hh:mm:ss" since the archive reading began, as the first status panel shows it.
    virtual std::string ElapsedText() const = 0;
    // The elapsed time stops where it is; ElapsedText keeps showing it.
    virtual void StopElapsedClock() = 0;

    // Where the port posts its log lines; nothing: not logged.
    virtual LogSink* ExchangeLog() = 0;
};

}  // namespace trv4
