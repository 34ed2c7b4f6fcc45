#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "reading/ReadingObserver.h"
#include "reading/ReadingRun.h"

namespace trv4::cli {

// A reading's progress on a console: failures with the window's message-box texts, and when
// asked, archive progress drawn on a terminal, ended by the reading's last state text. The
// result itself is printed by whoever reads. Thread of the reading.
class ConsoleObserver : public ReadingObserver {
public:
    struct Settings {
        bool showProgress = false;  // a terminal that wants the progress bar
        int columns = 80;
    };

    ConsoleObserver(Settings settings, std::ostream& messages,
                    std::function<std::optional<std::string>()> askAccessCode);

    void ReadingBegins(std::optional<int> archive) override;
    void CurrentDataRead(const CurrentDataReading& reading) override;
    void ArchiveRead(const ArchiveReading& reading) override;
    void PanelText(int panel, const std::string& text) override;
    void ArchiveProgress(int archive, int read, int total) override;
    void ReadActionShown(ReadAction action) override;
    void Failure(const std::string& text) override;
    void Warning(const std::string& text) override { Failure(text); }
    std::optional<std::string> AccessCodeAsked() override;

private:
    using Clock = std::chrono::steady_clock;
    // Ends the progress line with the reading's last state text, and for an archive the
    // elapsed time; shown only with progress.
    void ShowReadingEnd(const std::string& line);
    void DrawProgress(const std::string& line);
    void EndProgressLine();

    Settings settings_;
    std::ostream& messages_;
    std::function<std::optional<std::string>()> askAccessCode_;

    std::optional<int> archive_;  // the archive being read; nothing: current data
    bool reading_ = false;        // until the reading's end block
    bool progressShown_ = false;
    struct RecordMark {
        Clock::time_point when;
        int read = 0;
    };
    std::optional<RecordMark> firstRecord_;
};

}  // namespace trv4::cli
