#include "reading/RequestControls.h"

#include "reading/ElapsedText.h"
#include "records/CaptionTexts.h"

namespace trv4 {

void RequestControls::Select(std::string serialNumberText, std::string portName, LogSink* log) {
    serialNumberText_ = std::move(serialNumberText);
    portName_ = std::move(portName);
    log_ = log;
}

void RequestControls::BeginCurrentData() {
    page_ = 0;
}

void RequestControls::BeginArchive(int archive) {
    page_ = 1;
    archive_ = archive;
    started_ = Clock::now();
    running_ = true;
    stoppedAt_ = "00:00:00";
}

std::string RequestControls::ArchiveName() const {
    if (archive_ < 0 || archive_ >= static_cast<int>(kArchiveNames.size())) return {};
    return kArchiveNames[static_cast<std::size_t>(archive_)];
}

// Whole seconds since the archive reading began (hours of the day, as the window wraps them),
// frozen when the clock stops.
std::string RequestControls::ElapsedText() const {
    if (!running_) return stoppedAt_;
    return trv4::ElapsedText(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_));
}

void RequestControls::StopElapsedClock() {
    if (running_) stoppedAt_ = ElapsedText();
    running_ = false;
}

}  // namespace trv4
