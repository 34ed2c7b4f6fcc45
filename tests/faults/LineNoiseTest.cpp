// Garbage and floods from the line: the reading ends within its time-outs, memory stays
// bounded and the exchange log keeps every line.

#include "FaultFixture.h"

namespace trv4::test {
namespace {

using sim::FaultKind;

const std::string kAckRequest(1, '\x06');
constexpr std::size_t kReadSize = 512;

// Every line the window listed reached the file, as one CR-ended line.
void ExpectLogKeptUp(MainWindow& w, const std::vector<std::string>& log) {
    EXPECT_EQ(log.size(), static_cast<std::size_t>(w.exchangeLogCombo->count()));
}

struct GarbageCase {
    const char* name;
    int page;
    std::vector<std::string> garbled;  // requests answered with random bytes, every time
    const char* panel;
};

// Names the case in test listings instead of a dump of its bytes.
void PrintTo(const GarbageCase& c, std::ostream* os) {
    *os << c.name;
}

class GarbageTest : public FaultTest, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageTest, StormOfGarbageEndsTheReadingCleanly) {
    sim::SimMeter& meter = Meter();
    // Session requests that carry the ACK byte keep their normal replies.
    meter.InjectFault({FaultKind::Delay, 0, "061", -1});
    meter.InjectFault({FaultKind::Delay, 0, "W1", -1});
    for (const auto& match : GetParam().garbled)
        meter.InjectFault({FaultKind::Garbage, 0, match, -1});
    MainWindow& w = Prepare(GetParam().page, 0);

    Start();

    EXPECT_TRUE(errors.empty()) << ErrorTexts().front();
    EXPECT_EQ(w.PanelText(2), GetParam().panel);
    EXPECT_TRUE(StartIsBack());
    const auto files = ResultFiles(GetParam().page == 0 ? "_curr_" : "_h_");
    ASSERT_EQ(files.size(), 1u);
    const auto lines = ResultLines(files[0]);
    if (GetParam().page == 0) {
        // Every value was answered with garbage only.
        ASSERT_EQ(lines.size(), 12u);
        for (int row = 0; row < 7; ++row) EXPECT_EQ(w.ValueLabel(row), "ERROR") << row;
    } else {
        // Garbled names and units are still listed; the garbled reply to the first ACK has
        // no check mark and ends the archive after the first record, which the counts tell.
        ASSERT_EQ(lines.size(), 3u + 2 + 1 + 1 + 1);
        EXPECT_EQ(lines[6], sim::ToCp1251("Получено записей: 1 из 8."));
        EXPECT_NE(lines[5].find(meter.Archive(0).records[0][6]), std::string::npos);
    }
    ExpectLogKeptUp(w, LogLines());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GarbageTest,
    ::testing::Values(GarbageCase{"CurrentValues", 0, {"R1"}, {"Чтение текущих данных завершено."}},
                      GarbageCase{"ArchiveNamesUnitsAndBlocks",
                                  1,
                                  {"V.2", "V.3", kAckRequest},
                                  {"Чтение месячного почасового архива завершено. "
                                   "Получено записей: 1 из 8."}}),
    [](const auto& c) { return std::string(c.param.name); });

// Megabytes without a pause while the program waits for a value: each read takes 512 bytes,
// every read is a log line of its own, and the reading goes on once the flood has passed.
TEST_F(FaultTest, FloodOfMegabytesIsLoggedReadByReadWithBoundedMemory) {
    sim::MeterConfig config = SmallArchives();
    config.lineSpeed = 0;  // as fast as the pseudo-terminal takes it
    sim::SimMeter& meter = Meter(config);
    const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string flood;
    flood.reserve(4u << 20);
    while (flood.size() < (4u << 20)) flood += pattern;
    meter.SetReply("1:400.0", std::move(flood), 1);
    MainWindow& w = Prepare(0);
    const long baselineKb = PeakRssKb();

    Start();

    EXPECT_TRUE(errors.empty()) << ErrorTexts().front();
    EXPECT_EQ(w.PanelText(2), "Чтение текущих данных завершено.");
    EXPECT_TRUE(StartIsBack());
    EXPECT_EQ(ResultFiles("_curr_").size(), 1u);
    const long growthKb = PeakRssKb() - baselineKb;
    EXPECT_LT(growthKb, 50 * 1024) << "peak memory grew by " << growthKb << " kB";

    const auto log = LogLines();
    ExpectLogKeptUp(w, log);
    std::size_t floodLines = 0;
    std::size_t fullReads = 0;
    for (const auto& line : log) {
        const std::size_t arrow = line.find(" --> ");
        if (arrow == std::string::npos) continue;
        const std::string payload = line.substr(arrow + 5);
        if (payload.find("0123456789abcdef") == std::string::npos) continue;
        ++floodLines;
        EXPECT_LE(payload.size(), kReadSize);
        if (payload.size() == kReadSize) ++fullReads;
    }
    EXPECT_GT(floodLines, 1u);
    EXPECT_GT(fullReads, 0u);
}

}  // namespace
}  // namespace trv4::test
