#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempFolder.h"
#include "common/TextLines.h"
#include "sim/SimMeter.h"

namespace trv4::test {

inline const std::string kTrv4Read = TRV4_READ_PATH;

// The real trv4-read against a simulated meter on a pseudo-terminal, in a fresh folder.
class Trv4ReadTest : public ::testing::Test {
protected:
    // Small archives, answering as fast as the line allows; the newest hourly record at
    // 2026-12-15 13:00.
    static sim::MeterConfig SmallMeter() {
        sim::MeterConfig config;
        config.lineSpeed = 0;
        config.replyDelayMs = 2;
        config.recordCounts = {5, 4, 3, 3};
        config.abnormalShare = 0.0;
        config.archiveEnd = "2026-12-15,13:00:00";
        return config;
    }

    sim::SimMeter& Meter(const sim::MeterConfig& config = SmallMeter()) {
        if (!meter_) meter_ = std::make_unique<sim::SimMeter>(config);
        return *meter_;
    }

    // A reading of the meter: serial 7, year 2020, results in the test's folder.
    std::vector<std::string> ReadingArgs(const std::vector<std::string>& rest) {
        std::vector<std::string> args = {
            "--port", Meter().DevicePath(), "--serial", "7", "--year", "2020",
            "--dir",  dir.path().string()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args,
                                      ChildProcess::Options options = {}) {
        return std::make_unique<ChildProcess>(kTrv4Read, args, std::move(options));
    }

    std::filesystem::path MeterFolder() const { return dir.path() / "TXT" / "TRV-4_007"; }

    // Result files whose names begin with 007<suffix>_ (suffix "_curr", "_h", ...), sorted.
    std::vector<std::filesystem::path> Files(const std::string& suffix,
                                             const std::string& extension = ".txt") const {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(MeterFolder(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("007" + suffix + "_") && entry.path().extension() == extension)
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // The paths a reading printed, one a line.
    static std::vector<std::string> Lines(const std::string& text) { return test::TextLines(text); }

    TempFolder dir{"trv4-read"};

private:
    std::unique_ptr<sim::SimMeter> meter_;
};

}  // namespace trv4::test
