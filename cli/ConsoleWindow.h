#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ProgramName.h"
#include "reading/ReaderWindow.h"

namespace trv4::cli {

// The reading procedures' window on a console: the result is not shown (it is printed or
// written from ReadingContext::Result); it keeps the status panels' texts the readers read
// back, reports failures with the window's message-box texts and, when asked, draws archive
// progress on a terminal.
// Main thread only.
class ConsoleWindow : public ReaderWindow {
public:
    struct Settings {
        std::string serialNumberText;  // as typed into the window's serial-number field
        std::string portName;
        bool showProgress = false;  // a terminal that wants the progress bar
        int columns = 80;
    };

    ConsoleWindow(Settings settings, std::ostream& messages, LogSink* log,
                  std::function<std::optional<std::string>()> askAccessCode);

    // The page and archive entry the next reading runs on (0 current data, 1 archives).
    void SelectPage(int page) { page_ = page; }
    void SelectArchive(int index) { archive_ = index; }
    // The window's archive start steps for what it shows (the caller sets the exchange's stop
    // flag).
    void StartArchive();
    // Ends the progress line with the reading's last state text (panel 2), and for an archive
    // the elapsed time; shown only with progress.
    void ShowReadingEnd();

    // ReaderWindow
    std::string SerialNumberText() const override { return settings_.serialNumberText; }
    std::string PortNameText() const override { return settings_.portName; }
    int ActivePage() const override { return page_; }
    int ArchiveIndex() const override { return archive_; }
    std::string ArchiveName() const override;
    void ClearListing() override {}
    void AddListingLine(const std::string&) override {}
    void ShowCurrentValue(int, const std::string&) override {}
    std::string PanelText(int panel) const override;
    void SetPanelText(int panel, const std::string& text) override;
    void FitPanelToText(int, const std::string&) override {}
    void ArchiveProgress(int read, int total) override;
    std::string AppTitle() const override { return title_; }
    void SetAppTitle(const std::string& title) override { title_ = title; }
    void SetReadAction(ReadAction) override {}
    void StopTimer() override;
    void ShowError(const std::string& text) override;
    void ShowWarning(const std::string& text) override { ShowError(text); }
    std::optional<std::string> AskAccessCode() override;
    LogSink* LogWindow() override { return log_; }

private:
    using Clock = std::chrono::steady_clock;
    std::string ElapsedText() const;
    void DrawProgress(const std::string& line);
    void EndProgressLine();

    Settings settings_;
    std::ostream& messages_;
    LogSink* log_;
    std::function<std::optional<std::string>()> askAccessCode_;

    int page_ = 0;
    int archive_ = 0;
    std::array<std::string, 3> panels_{"00:00:00", "", ""};
    std::string title_ = kProgramName;
    bool timerRunning_ = false;
    Clock::time_point readStart_{};
    bool progressShown_ = false;
    struct RecordMark {
        Clock::time_point when;
        int read = 0;
    };
    std::optional<RecordMark> firstRecord_;
};

}  // namespace trv4::cli
