#include <ctime>
#include <random>

#include "protocol/Settings.h"
#include "sim/SimMeterImpl.h"

namespace trv4::sim {

namespace {

std::string LocalClockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d,%H:%M:%S", &local);
    return text;
}

std::string LocalHourText() {
    std::string text = LocalClockText();
    return text.replace(14, 5, "00:00");
}

// Fixed values of the R1 addresses; the volumes agree with the newest hourly record.
void DefaultValues(MeterLogic& logic, std::uint32_t seed) {
    std::mt19937 engine(seed ^ 0x5EED5EEDu);
    auto pick = [&engine](int low, int high) {
        return low + static_cast<int>(engine() % static_cast<std::uint32_t>(high - low + 1));
    };
    auto fixed2 = [](int hundredths) {
        const char* sign = hundredths < 0 ? "-" : "";
        const int magnitude = hundredths < 0 ? -hundredths : hundredths;
        std::string fraction = std::to_string(magnitude % 100);
        if (fraction.size() < 2) fraction.insert(0, "0");
        return sign + std::to_string(magnitude / 100) + "." + fraction;
    };
    std::string work = "0012345.678";
    std::string standard = "0013579.024";
    if (const auto& hourly = logic.Archive(0).records;
        !hourly.empty() && hourly.back().size() > 2) {
        // Zero-padded to 11 characters, as the meter's counters read.
        work = std::string(hourly.back()[1].size() < 11 ? 11 - hourly.back()[1].size() : 0, '0') +
               hourly.back()[1];
        standard =
            std::string(hourly.back()[2].size() < 11 ? 11 - hourly.back()[2].size() : 0, '0') +
            hourly.back()[2];
    }
    logic.SetValue("2:190.0", {"1.27"});
    logic.SetValue("2:177.0", {fixed2(pick(10150, 35000))});
    logic.SetValue("2:178.0", {fixed2(pick(-2500, 3500))});
    logic.SetValue("2:179.0", {fixed2(pick(20, 1200))});
    logic.SetValue("2:173.0", {"1", "m3", work});
    logic.SetValue("2:17A.0", {standard});
    logic.SetValue("2:171.0", {fixed2(pick(0, 500))});
    logic.SetValue("2:172.0", {fixed2(pick(0, 500))});
    logic.SetValue("2:171.1", {"0.00"});
    logic.SetValue("2:172.1", {"0.00"});
    logic.SetValue("1:180.0", {std::to_string(pick(10000000, 99999999))});
}

std::array<ArchiveData, 4> Generated(const MeterConfig& config) {
    const std::string newest = config.archiveEnd.empty() ? LocalHourText() : config.archiveEnd;
    std::array<ArchiveData, 4> archives;
    for (int n = 0; n < 4; ++n) {
        archives[static_cast<std::size_t>(n)] =
            GenerateArchive(n, config.recordCounts[static_cast<std::size_t>(n)], config.seed,
                            config.abnormalShare, newest);
    }
    return archives;
}

}  // namespace

SimMeter::Impl::Impl(MeterConfig cfg)
    : config(std::move(cfg)),
      logic(config.p0Operand.empty() ? ExpectedP0Operand() : config.p0Operand,
            config.acceptedCodes.empty() ? std::vector<std::string>{DefaultAccessCode()}
                                         : config.acceptedCodes,
            Generated(config)),
      line(LinePace{config.lineSpeed, config.replyDelayMs, config.transport == Transport::Rfc2217,
                    config.seed, config.segmentBytes}) {
    logic.clockText = LocalClockText;
    logic.addRecord = [this](int archive) { Add(archive, 1); };
    DefaultValues(logic, config.seed);
    if (!config.lostHourlyRecord.empty()) logic.LoseRecord(0, config.lostHourlyRecord);
}

std::size_t SimMeter::Impl::Add(int archive, std::size_t count) {
    ArchiveData& data = logic.Archive(archive);
    const std::string newest = config.archiveEnd.empty() ? LocalHourText() : config.archiveEnd;
    for (std::size_t i = 0; i < count; ++i)
        data.records.push_back(
            NextRecord(archive, data, config.seed, config.abnormalShare, newest));
    return data.records.size();
}

void SimMeter::Impl::Grow() {
    Add(0, 1);
    const auto& hourly = logic.Archive(0).records.back();
    if (hourly.size() <= 6) return;
    // "YYYY-MM-DD,00:00:00" starts a day; "YYYY-MM-01,00:00:00" a month.
    const std::string& stamp = hourly[6];
    if (stamp.size() < 19 || stamp.compare(11, 8, "00:00:00") != 0) return;
    Add(1, 1);
    if (stamp.compare(8, 2, "01") == 0) Add(2, 1);
}

}  // namespace trv4::sim
