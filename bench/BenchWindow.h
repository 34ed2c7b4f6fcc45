// The main window reduced to what the readers need, and a log sink that counts the bytes on
// the line, for the benchmarks that run the reading procedures.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "link/LogSink.h"
#include "protocol/Frames.h"
#include "protocol/Settings.h"
#include "reading/ReaderWindow.h"

namespace trv4::bench {

// Counts the bytes on the line from the log lines: the engine posts every request before it
// writes it, the receive thread every completed read.
class CountingSink : public LogSink {
public:
    void PostLogLine(std::string line) override {
        if (const auto at = line.find(" <-- "); at != std::string::npos) {
            sentBytes += SentBytes(line.substr(at + 5));
            ++requests;
        } else if (const auto from = line.find(" --> "); from != std::string::npos) {
            receivedBytes += line.size() - from - 5;
            ++replies;
        }
    }
    std::atomic<std::size_t> sentBytes{0};
    std::atomic<std::size_t> receivedBytes{0};
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> replies{0};

private:
    // The log shows the wake-up, the access code and the break differently from their bytes.
    static std::size_t SentBytes(const std::string& text) {
        if (text == "200x0...") return 200;
        if (text.starts_with("\x01W1\x02"))
            return BuildCommandFrame("W1", "3:170.0(" + DefaultAccessCode() + ")").size();
        if (text.starts_with("\x01"
                             "B0"))
            return 2 * text.size();  // written twice
        return text.size();
    }
};

// The main window reduced to what the readers need; the listing is kept to be measured.
class BenchWindow : public ReaderWindow {
public:
    std::string port;
    int page = 1;     // 0 current data, 1 archives
    int archive = 0;  // 0 hourly .. 3 changes
    std::vector<std::string> memo;
    std::string panels[3] = {"00:00:00", "", ""};
    std::vector<std::string> errors;
    CountingSink sink;

    std::string SerialNumberText() const override { return "1"; }
    std::string PortNameText() const override { return port; }
    int ActivePage() const override { return page; }
    int ArchiveIndex() const override { return archive; }
    std::string ArchiveName() const override {
        static const char* const kNames[] = {
            "Месячный почасовой архив", "Месячный посуточный архив", "Годовой помесячный архив",
            "Архив изменений параметров"};
        return kNames[archive & 3];
    }
    void ClearListing() override { memo.clear(); }
    void AddListingLine(const std::string& line) override { memo.push_back(line); }
    void ShowCurrentValue(int, const std::string&) override {}
    std::string PanelText(int panel) const override { return panels[panel]; }
    void SetPanelText(int panel, const std::string& text) override { panels[panel] = text; }
    void FitPanelToText(int, const std::string&) override {}
    std::string AppTitle() const override { return {}; }
    void SetAppTitle(const std::string&) override {}
    void SetReadAction(ReadAction) override {}
    void StopTimer() override {}
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::optional<std::string> AskAccessCode() override { return std::nullopt; }
    LogSink* LogWindow() override { return &sink; }
};

}  // namespace trv4::bench
