/*
 * Joins the two interfaces a reading works against to a single ReaderWindow. Inputs flow from the
 * window to the reader, and changes flow back through the observer's methods; the adapter keeps no
 * copy of either. The two sides meet in panel 0: the text written there is what ElapsedText later
 * returns.
 */
#pragma once

#include <optional>
#include <string>

#include "reading/ReaderWindow.h"
#include "reading/ReadingControls.h"
#include "reading/ReadingObserver.h"

namespace trv4 {

// The readers' observer and controls played by a window's controls: every input is read from
// the window when a reader needs it, every change shown on it at once. Main thread only.
class ReaderWindowAdapter : public ReadingObserver, public ReadingControls {
public:
    // Only a reference is kept, so the window must outlive the adapter.
    explicit ReaderWindowAdapter(ReaderWindow& window) : window_(window) {}

    // ReadingControls
    std::string SerialNumberText() const override { return window_.SerialNumberText(); }
    std::string PortNameText() const override { return window_.PortNameText(); }
    int ActivePage() const override { return window_.ActivePage(); }
    int ArchiveIndex() const override { return window_.ArchiveIndex(); }
    std::string ArchiveName() const override { return window_.ArchiveName(); }
    // Not computed here: the result is whatever text panel 0 holds, so a stop note in the listing
    // quotes the time as displayed.
    std::string ElapsedText() const override { return window_.PanelText(0); }
    void StopElapsedClock() override { window_.StopTimer(); }
    LogSink* ExchangeLog() override { return window_.LogWindow(); }

    // ReadingObserver
    void ListingCleared() override { window_.ClearListing(); }
    void ListingLine(const std::string& line) override { window_.AddListingLine(line); }
    void CurrentValue(int row, const std::string& text) override {
        window_.ShowCurrentValue(row, text);
    }
    void PanelText(int panel, const std::string& text) override {
        window_.SetPanelText(panel, text);
    }
    void PanelFitted(int panel, const std::string& text) override {
        window_.FitPanelToText(panel, text);
    }
    // The archive number is dropped because the window's method takes only the two counts.
    void ArchiveProgress(int /*archive*/, int read, int total) override {
        window_.ArchiveProgress(read, total);
    }
    void TitleText(const std::string& title) override { window_.SetAppTitle(title); }
    void ReadActionShown(ReadAction action) override { window_.SetReadAction(action); }
    void Failure(const std::string& text) override { window_.ShowError(text); }
    void Warning(const std::string& text) override { window_.ShowWarning(text); }
    // An empty optional, meaning the box was cancelled, passes through unchanged and stays
    // distinct from an empty code.
    std::optional<std::string> AccessCodeAsked() override { return window_.AskAccessCode(); }

private:
    ReaderWindow& window_;
};

}  // namespace trv4
