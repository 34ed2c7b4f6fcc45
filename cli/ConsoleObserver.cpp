#include "cli/ConsoleObserver.h"

#include "cli/ProgressLine.h"
#include "records/CaptionTexts.h"

namespace trv4::cli {
namespace {

std::string ArchiveNameOf(int archive) {
    if (archive < 0 || archive >= static_cast<int>(kArchiveNames.size())) return {};
    return kArchiveNames[static_cast<std::size_t>(archive)];
}

}  // namespace

ConsoleObserver::ConsoleObserver(Settings settings, std::ostream& messages,
                                 std::function<std::optional<std::string>()> askAccessCode)
    : settings_(settings), messages_(messages), askAccessCode_(std::move(askAccessCode)) {}

void ConsoleObserver::ReadingBegins(std::optional<int> archive) {
    archive_ = archive;
    reading_ = true;
    firstRecord_.reset();
}

void ConsoleObserver::ReadActionShown(ReadAction action) {
    // Start is back once the reading's end block ran.
    if (action == ReadAction::Start) reading_ = false;
}

void ConsoleObserver::PanelText(int panel, const std::string& /*text*/) {
    if (panel == 2 && archive_ && reading_ && settings_.showProgress && !progressShown_) {
        DrawProgress(ArchiveNameOf(*archive_) + " ...");
    }
}

void ConsoleObserver::ArchiveProgress(int archive, int read, int total) {
    if (!settings_.showProgress) return;
    // The rate of the records alone: the session before them (and a code typed) would make it
    // look slower than it is.
    const auto now = Clock::now();
    if (!firstRecord_ || read < firstRecord_->read) firstRecord_ = RecordMark{now, read};
    const std::chrono::duration<double> span = now - firstRecord_->when;
    const double rate = span.count() > 0.0 ? (read - firstRecord_->read) / span.count() : 0.0;
    DrawProgress(ProgressLine(ArchiveNameOf(archive), read, total, rate, settings_.columns));
}

void ConsoleObserver::CurrentDataRead(const CurrentDataReading& reading) {
    ShowReadingEnd(reading.end.statusText);
}

void ConsoleObserver::ArchiveRead(const ArchiveReading& reading) {
    ShowReadingEnd(reading.end.statusText + " (" + reading.elapsed + ")");
}

void ConsoleObserver::DrawProgress(const std::string& line) {
    // Back to the line's start and clear it: the bar is redrawn in place.
    messages_ << "\r" << line << "\x1b[K" << std::flush;
    progressShown_ = true;
}

void ConsoleObserver::EndProgressLine() {
    if (!progressShown_) return;
    messages_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

void ConsoleObserver::ShowReadingEnd(const std::string& line) {
    if (!settings_.showProgress) return;
    EndProgressLine();
    messages_ << line << "\n" << std::flush;
}

void ConsoleObserver::Failure(const std::string& text) {
    EndProgressLine();
    messages_ << text << "\n" << std::flush;
}

std::optional<std::string> ConsoleObserver::AccessCodeAsked() {
    EndProgressLine();
    return askAccessCode_ ? askAccessCode_() : std::nullopt;
}

}  // namespace trv4::cli
