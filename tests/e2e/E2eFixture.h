#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <regex>
#include <sstream>

#include "common/ResultFileBytes.h"
#include "sim/SimMeter.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"
#include "ui/UiFixture.h"

namespace trv4::test {

inline QString U(const char* text) {
    return QString::fromUtf8(text);
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The reading date a result file should end with, taken from the moment in its name
// ("..._yymmdd_hhnnss.txt"), with the formats the window is given (dd.mm.yyyy hh:mm:ss).
inline std::string ReadingDateLine(const std::filesystem::path& file) {
    static const std::regex stamp(R"(_(\d\d)(\d\d)(\d\d)_(\d\d)(\d\d)(\d\d)\.txt$)");
    std::smatch m;
    const std::string name = file.filename().string();
    if (!std::regex_search(name, m, stamp)) return "<no time stamp in " + name + ">";
    std::string line = "Дата считывания: " + m.str(3) + "." + m.str(2) + ".20" + m.str(1);
    if (m.str(4) + m.str(5) + m.str(6) != "000000")
        line += " " + m.str(4) + ":" + m.str(5) + ":" + m.str(6);
    return line + ".";
}

// Meter with small archives, answering as fast as the line allows.
inline sim::MeterConfig SmallMeter() {
    sim::MeterConfig config;
    config.lineSpeed = 0;
    config.replyDelayMs = 2;
    config.recordCounts = {5, 4, 3, 3};
    config.abnormalShare = 0.0;
    config.archiveEnd = "2026-12-15,13:00:00";
    return config;
}

// The real window against the simulated meter: the test types the meter's identity, picks
// the port and clicks Start; the reading runs inside that click.
class E2eTest : public UiTest {
protected:
    void TearDown() override {
        poll_.reset();
        UiTest::TearDown();
        meter_.reset();
    }

    sim::SimMeter& Meter(const sim::MeterConfig& config = SmallMeter()) {
        if (!meter_) meter_ = std::make_unique<sim::SimMeter>(config);
        return *meter_;
    }

    // The window on the given page with serial 7, year 2020 typed and the meter's port chosen.
    MainWindow& Prepared(int page, const std::string& port = {}) {
        MainWindow& w = Window();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        // Reading dates as dd.mm.yyyy hh:mm:ss whatever the test machine's locale.
        w.Context().Formats = DateTimeFormats{};
        w.portCombo->setEditText(
            QString::fromStdString(port.empty() ? Meter().DevicePath() : port));
        QTest::keyClicks(w.serialNumberEdit, "7");
        QTest::keyClicks(w.yearEdit, "2020");
        w.pages->setCurrentIndex(page);
        Idle();
        return w;
    }

    // Runs while the reading runs: the engine lets timers fire between and during its waits.
    void WhileReading(std::function<void()> check) {
        poll_ = std::make_unique<QTimer>();
        poll_->setInterval(5);
        QObject::connect(poll_.get(), &QTimer::timeout, [check = std::move(check)] { check(); });
        poll_->start();
    }

    void ClickStart(MainWindow& w) {
        ASSERT_EQ(w.startStopButton->defaultAction(), w.startAction);
        QTest::mouseClick(w.startStopButton, Qt::LeftButton);
        if (poll_) poll_->stop();
        // Log lines posted by the receive thread at the very end are still queued.
        Idle();
        Idle();
    }

    static std::vector<std::string> MemoLinesShown(const MainWindow& w) {
        const std::string text = w.listing->toPlainText().toStdString();
        return text.empty() ? std::vector<std::string>{} : Split(text, '\n');
    }

    static std::string Panel(const MainWindow& w, int panel) {
        return w.statusPanels->PanelText(panel).toStdString();
    }

    std::filesystem::path MeterFolder() const { return Folder() / "TXT" / "TRV-4_007"; }

    // Result files of one kind ("_curr", "_h", ...), sorted by name.
    std::vector<std::filesystem::path> ResultFiles(const std::string& suffix) const {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(MeterFolder(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("007" + suffix + "_")) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string LogFile() const { return ReadBytes(Folder() / "TRV4_Monitor.log"); }

    static std::vector<std::string> LogListItems(const MainWindow& w) {
        std::vector<std::string> items;
        for (int i = 0; i < w.exchangeLogCombo->count(); ++i)
            items.push_back(w.exchangeLogCombo->itemText(i).toStdString());
        return items;
    }

private:
    std::unique_ptr<sim::SimMeter> meter_;
    std::unique_ptr<QTimer> poll_;
};

}  // namespace trv4::test
