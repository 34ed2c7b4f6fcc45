#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/CapturingLogSink.h"
#include "common/ResultFileBytes.h"
#include "common/TempFolder.h"
#include "link/LogSink.h"
#include "protocol/Settings.h"
#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingProcedures.h"
#include "sim/SimMeter.h"

namespace trv4::test {

inline const std::array<std::string, 7> kCaptions = {
    "Дата и время:",       "Версия ПО:", "Текущее давление, кПа:", "Текущая температура, °С:",
    "Текущий расход, м3:", "Объём, м3:", "Приведенный объём, м3:"};

inline const std::array<std::string, 4> kArchiveNames = {
    "Месячный почасовой архив", "Месячный посуточный архив", "Годовой помесячный архив",
    "Архив изменений параметров"};

// The main window without widgets: it records what the readers show and answers the
// access-code box from a script.
class FakeWindow : public ReaderWindow {
public:
    std::string serialNumber = "7";
    std::string portName;
    int page = 0;
    int archiveIndex = 0;

    std::vector<std::string> memo;
    std::array<std::string, 7> values;
    std::array<std::string, 3> panels{"00:00:05", "", ""};
    std::vector<std::string> panel2History;
    std::vector<std::pair<int, std::string>> fits;
    std::string title = "TRV4_Monitor";
    std::vector<std::string> titles;
    std::vector<ReadAction> actions;
    int timerStops = 0;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    std::optional<std::string> typedCode;  // nothing: the box is cancelled
    int asks = 0;
    std::function<void()> onAsk;
    CapturingLogSink log;

    std::string SerialNumberText() const override { return serialNumber; }
    std::string PortNameText() const override { return portName; }
    int ActivePage() const override { return page; }
    int ArchiveIndex() const override { return archiveIndex; }
    std::string ArchiveName() const override {
        return kArchiveNames.at(static_cast<std::size_t>(archiveIndex));
    }

    void ClearListing() override { memo.clear(); }
    void AddListingLine(const std::string& line) override { memo.push_back(line); }
    std::vector<std::string> MemoLines() const { return memo; }

    std::string CaptionLabel(int row) const { return kCaptions.at(static_cast<std::size_t>(row)); }
    std::string ValueLabel(int row) const { return values.at(static_cast<std::size_t>(row)); }
    void ShowCurrentValue(int row, const std::string& text) override {
        values.at(static_cast<std::size_t>(row)) = text;
    }

    std::string PanelText(int panel) const override {
        return panels.at(static_cast<std::size_t>(panel));
    }
    void SetPanelText(int panel, const std::string& text) override {
        panels.at(static_cast<std::size_t>(panel)) = text;
        if (panel == 2) panel2History.push_back(text);
    }
    void FitPanelToText(int panel, const std::string& text) override {
        fits.emplace_back(panel, text);
    }

    std::string AppTitle() const override { return title; }
    void SetAppTitle(const std::string& text) override {
        title = text;
        titles.push_back(text);
    }
    void SetReadAction(ReadAction action) override { actions.push_back(action); }
    void StopTimer() override { ++timerStops; }

    void ShowError(const std::string& text) override { errors.push_back(text); }
    void ShowWarning(const std::string& text) override { warnings.push_back(text); }
    std::optional<std::string> AskAccessCode() override {
        ++asks;
        if (onAsk) onAsk();
        return typedCode;
    }

    LogSink* LogWindow() override { return &log; }
};

// The reading date varies; this replaces it in a file so the rest compares byte by byte.
inline std::string MaskReadingDate(const std::string& bytes) {
    static const std::regex date(sim::ToCp1251("Дата считывания: ") +
                                 R"(\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)?\.)");
    return std::regex_replace(bytes, date, sim::ToCp1251("Дата считывания: <date>."));
}
inline const std::string kReadingDateLine = "Дата считывания: <date>.";

// The block check of a command frame (XOR after SOH through ETX), computed here on its own.
inline std::string Frame(const std::string& command, const std::string& data) {
    std::string frame = "\x01" + command + "\x02" + data + "\x03";
    char bcc = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) bcc = static_cast<char>(bcc ^ frame[i]);
    return frame + bcc;
}

// What a request the meter received was, in short: "wake", "signon", "option", "ack",
// "break", "W1 <code>", "R1 <data>"; "bad bcc: ..." when its block check is wrong.
inline std::string Describe(const std::string& raw) {
    if (!raw.empty() && raw.find_first_not_of('\0') == std::string::npos) return "wake";
    if (raw == "/?!\r\n") return "signon";
    if (raw ==
        "\x06"
        "061\r\n")
        return "option";
    if (raw == "\x06") return "ack";
    if (raw.size() >= 6 && raw[0] == '\x01' && raw[3] == '\x02' && raw[raw.size() - 2] == '\x03') {
        const std::string command = raw.substr(1, 2);
        const std::string data = raw.substr(4, raw.size() - 6);
        if (Frame(command, data) != raw) return "bad bcc: " + raw;
        if (command == "B0") return "break";
        if (command == "W1" && data.starts_with("3:170.0(") && data.ends_with(")"))
            return "W1 " + data.substr(8, data.size() - 9);
        return command + " " + data;
    }
    return "unknown: " + raw;
}

inline std::vector<std::string> Describe(const std::vector<std::string>& requests) {
    std::vector<std::string> kinds;
    for (const auto& raw : requests) kinds.push_back(Describe(raw));
    return kinds;
}

inline sim::MeterConfig AcceptingOnly(const std::string& code) {
    sim::MeterConfig config;
    config.acceptedCodes = {code};
    return config;
}

// Two records in every archive, the newest hourly one at a fixed moment.
inline sim::MeterConfig SmallArchives() {
    sim::MeterConfig config;
    config.recordCounts = {2, 2, 2, 2};
    config.archiveEnd = "2026-12-15,13:00:00";
    return config;
}

inline sim::Fault FaultOn(sim::FaultKind kind, const std::string& requestMatch, int times) {
    sim::Fault fault;
    fault.kind = kind;
    fault.requestMatch = requestMatch;
    fault.times = times;
    return fault;
}

// "%5.5d" of serial number + year, as the Start command builds it.
inline std::string DerivedCode(int serial, int year) {
    char text[16];
    std::snprintf(text, sizeof text, "%5.5d", serial + year);
    return text;
}

// One reading against a simulated meter, in a fresh working folder, with the exchange as the
// Start command leaves it.
class ReadingTest : public ::testing::Test {
protected:
    static constexpr int kSerial = 7;
    static constexpr int kYear = 2020;

    void SetUp() override {
        context.Exchange.ProcessMessagesHook = [this] {
            if (onProcessMessages) onProcessMessages();
        };
        context.WorkingFolder = folder.path().string();
        std::filesystem::create_directory(folder.path() / "TXT");
        context.Formats = DateTimeFormats{"%d.%m.%Y", "%H:%M:%S"};
        context.DerivedAccessCode = DerivedCode(kSerial, kYear);
    }

    void TearDown() override { meter.reset(); }

    // Starts the meter and points the window's port at it. Unpaced: a reply goes out in one
    // piece, so a busy machine cannot split it into two reads.
    sim::SimMeter& StartMeter(sim::MeterConfig config = {}) {
        config.lineSpeed = 0;
        meter = std::make_unique<sim::SimMeter>(std::move(config));
        window.portName = meter->DevicePath();
        return *meter;
    }

    std::filesystem::path MeterFolder() const { return folder.path() / "TXT" / "TRV-4_007"; }

    // The only result file of the kind ("_curr", "_h", ...); fails the test when there is
    // not exactly one.
    std::filesystem::path ResultFile(const std::string& suffix) const {
        const std::regex name("007" + suffix + R"(_\d{6}_\d{6}\.txt)");
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(MeterFolder())) {
            for (const auto& entry : std::filesystem::directory_iterator(MeterFolder())) {
                if (std::regex_match(entry.path().filename().string(), name))
                    found.push_back(entry.path());
            }
        }
        EXPECT_EQ(found.size(), 1u) << "result files " << suffix;
        return found.empty() ? std::filesystem::path() : found.front();
    }
    bool HasResultFile(const std::string& suffix) const {
        const std::regex name("007" + suffix + R"(_\d{6}_\d{6}\.txt)");
        if (!std::filesystem::exists(MeterFolder())) return false;
        for (const auto& entry : std::filesystem::directory_iterator(MeterFolder())) {
            if (std::regex_match(entry.path().filename().string(), name)) return true;
        }
        return false;
    }
    std::string ResultBytes(const std::string& suffix) const {
        return MaskReadingDate(ReadBytes(ResultFile(suffix)));
    }

    // The current-data file for these label values (reading date masked).
    static std::string CurrentDataFile(const std::array<std::string, 7>& labelValues) {
        std::vector<std::string> lines = {"Счётчик ТРВ4, №007.", "Текущие данные.", ""};
        for (std::size_t row = 0; row < 7; ++row) {
            const std::size_t width = sim::ToCp1251(kCaptions[row]).size();
            lines.push_back(std::string(24 - width, ' ') + kCaptions[row] + " " + labelValues[row]);
        }
        lines.push_back("");
        lines.push_back(kReadingDateLine);
        return ResultFileBytes(lines);
    }

    TempFolder folder{"trv4-reading"};
    FakeWindow window;
    ReadingContext context;
    ReadingProcedures procedures{window, context};
    std::unique_ptr<sim::SimMeter> meter;
    std::function<void()> onProcessMessages;
};

}  // namespace trv4::test
