#pragma once

#include <sys/resource.h>
#include <time.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimMeter.h"
#include "ui/UiFixture.h"

namespace trv4::test {

// The real window reading the simulated meter, in a fresh working folder (the UiTest's), with
// the message and input boxes answered by the test.
class FaultTest : public UiTest {
protected:
    void TearDown() override {
        ticker_.reset();
        UiTest::TearDown();  // the window and its port go before the meter
        meter_.reset();
    }

    sim::SimMeter& Meter(sim::MeterConfig config = SmallArchives()) {
        if (!meter_) meter_ = std::make_unique<sim::SimMeter>(std::move(config));
        return *meter_;
    }

    static sim::MeterConfig SmallArchives() {
        sim::MeterConfig config;
        config.recordCounts = {8, 3, 3, 3};
        return config;
    }

    // Meter 1 of 2010 on the meter's device; page 0 current data, 1 archives (whole archive).
    MainWindow& Prepare(int page, int archive = 0) {
        MainWindow& w = Window();
        w.serialNumberEdit->setText(QStringLiteral("1"));
        w.yearEdit->setText(QStringLiteral("2010"));
        w.portCombo->setEditText(QString::fromStdString(Meter().DevicePath()));
        w.pages->setCurrentIndex(page);
        w.archiveCombo->setCurrentIndex(archive);
        w.wholeArchiveCheck->setChecked(true);
        return w;
    }

    // Runs action every 10 ms while the reading pumps the window's events.
    void WhileReading(std::function<void()> action) {
        ticker_ = std::make_unique<QTimer>();
        QObject::connect(ticker_.get(), &QTimer::timeout, std::move(action));
        ticker_->start(10);
    }

    void Start() {
        Window().StartReading();
        ticker_.reset();
    }

    bool StartIsBack() { return Window().startStopButton->defaultAction() == Window().startAction; }

    std::vector<std::string> ErrorTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : errors) texts.push_back(box.text.toStdString());
        return texts;
    }

    std::filesystem::path MeterFolder() const { return Folder() / "TXT" / "TRV-4_001"; }

    // Result files of the meter whose names carry the kind ("_h_", "_curr_").
    std::vector<std::filesystem::path> ResultFiles(const std::string& kind) const {
        std::vector<std::filesystem::path> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(MeterFolder(), ec)) {
            if (entry.path().filename().string().find(kind) != std::string::npos)
                found.push_back(entry.path());
        }
        return found;
    }

    // The lines of a result file (CR LF after each), still in code page 1251.
    static std::vector<std::string> ResultLines(const std::filesystem::path& path) {
        const std::string bytes = ReadBytes(path);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            lines.push_back(bytes.substr(start, end - start));
        EXPECT_EQ(start, bytes.size()) << "the last line of " << path << " lacks its CR LF";
        return lines;
    }

    // The exchange-log file as lines; every line must end with one CR.
    std::vector<std::string> LogLines() const {
        const std::string bytes = ReadBytes(Folder() / "TRV4_Monitor.log");
        EXPECT_EQ(bytes.find('\n'), std::string::npos);
        EXPECT_EQ(bytes.find("\r\r"), std::string::npos);
        if (!bytes.empty()) {
            EXPECT_EQ(bytes.back(), '\r');
        }
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = bytes.find('\r', start)) != std::string::npos; start = end + 1)
            lines.push_back(bytes.substr(start, end - start));
        return lines;
    }

    static double CpuSeconds() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

    static long PeakRssKb() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    // Threads of this process by the name the receive thread gives itself.
    static int ReceiveThreads() {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string name;
            std::getline(std::ifstream(task.path() / "comm"), name);
            if (name == "ComPort Thread") ++count;
        }
        return count;
    }

private:
    std::unique_ptr<sim::SimMeter> meter_;
    std::unique_ptr<QTimer> ticker_;
};

}  // namespace trv4::test
