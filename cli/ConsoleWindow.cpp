#include "cli/ConsoleWindow.h"

#include "cli/ProgressLine.h"
#include "reading/ElapsedText.h"
#include "records/CaptionTexts.h"

namespace trv4::cli {

ConsoleWindow::ConsoleWindow(Settings settings, std::ostream& messages, LogSink* log,
                             std::function<std::optional<std::string>()> askAccessCode)
    : settings_(std::move(settings)),
      messages_(messages),
      log_(log),
      askAccessCode_(std::move(askAccessCode)) {}

void ConsoleWindow::StartArchive() {
    readStart_ = Clock::now();
    timerRunning_ = true;
    panels_[0] = "00:00:00";
    panels_[1].clear();
    firstRecord_.reset();
}

std::string ConsoleWindow::ArchiveName() const {
    if (archive_ < 0 || archive_ >= static_cast<int>(kArchiveNames.size())) return {};
    return kArchiveNames[static_cast<std::size_t>(archive_)];
}

// Panel 0 shows what the window's one-second timer would show by now: whole seconds since
// the archive reading began (hours of the day, as the window wraps them), frozen when the
// timer stops.
std::string ConsoleWindow::ElapsedText() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - readStart_);
    return trv4::ElapsedText(elapsed);
}

std::string ConsoleWindow::PanelText(int panel) const {
    if (panel == 0 && timerRunning_) return ElapsedText();
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return {};
    return panels_[static_cast<std::size_t>(panel)];
}

void ConsoleWindow::SetPanelText(int panel, const std::string& text) {
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return;
    panels_[static_cast<std::size_t>(panel)] = text;
    if (panel == 2 && page_ == 1 && timerRunning_ && settings_.showProgress && !progressShown_) {
        DrawProgress(ArchiveName() + " ...");
    }
}

void ConsoleWindow::ArchiveProgress(int read, int total) {
    if (!settings_.showProgress) return;
    // The rate of the records alone: the session before them (and a code typed) would make it
    // look slower than it is.
    const auto now = Clock::now();
    if (!firstRecord_ || read < firstRecord_->read) firstRecord_ = RecordMark{now, read};
    const std::chrono::duration<double> span = now - firstRecord_->when;
    const double rate = span.count() > 0.0 ? (read - firstRecord_->read) / span.count() : 0.0;
    DrawProgress(ProgressLine(ArchiveName(), read, total, rate, settings_.columns));
}

void ConsoleWindow::StopTimer() {
    if (timerRunning_) panels_[0] = ElapsedText();
    timerRunning_ = false;
}

void ConsoleWindow::DrawProgress(const std::string& line) {
    // Back to the line's start and clear it: the bar is redrawn in place.
    messages_ << "\r" << line << "\x1b[K" << std::flush;
    progressShown_ = true;
}

void ConsoleWindow::EndProgressLine() {
    if (!progressShown_) return;
    messages_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

void ConsoleWindow::ShowReadingEnd() {
    if (!settings_.showProgress) return;
    EndProgressLine();
    std::string line = panels_[2];
    if (page_ == 1) line += " (" + PanelText(0) + ")";
    messages_ << line << "\n" << std::flush;
}

void ConsoleWindow::ShowError(const std::string& text) {
    EndProgressLine();
    messages_ << text << "\n" << std::flush;
}

std::optional<std::string> ConsoleWindow::AskAccessCode() {
    EndProgressLine();
    return askAccessCode_ ? askAccessCode_() : std::nullopt;
}

}  // namespace trv4::cli
