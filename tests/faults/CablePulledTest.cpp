// The adapter pulled out in the middle of an archive.

#include "FaultFixture.h"

namespace trv4::test {
namespace {

using sim::Fault;
using sim::FaultKind;

const std::string kAckRequest(1, '\x06');

TEST_F(FaultTest, CablePulledMidArchiveEndsTheReadingOnceAndKeepsTheRecords) {
    sim::SimMeter& meter = Meter();
    // Option select and code write carry the ACK byte too: let them pass untouched, then
    // answer three ACKs and vanish half-way through the fourth reply.
    constexpr int kAnsweredAcks = 3;
    meter.InjectFault({FaultKind::Delay, 0, "061", -1});
    meter.InjectFault({FaultKind::Delay, 0, "W1", -1});
    meter.InjectFault({FaultKind::Delay, 0, kAckRequest, kAnsweredAcks});
    meter.InjectFault({FaultKind::VanishMidReply, 0, kAckRequest, 1});
    MainWindow& w = Prepare(1, 0);

    int threadsWhileReading = -1;
    int threadsAfterVanish = -1;
    double cpuAtVanish = 0;
    std::chrono::steady_clock::time_point vanishedAt{};
    WhileReading([&] {
        if (!meter.Vanished()) {
            // Kept only when the meter is still there after the count: it may vanish, and its
            // receive thread end, between the look and the count.
            if (w.Context().Port) {
                const int threads = ReceiveThreads();
                if (!meter.Vanished()) threadsWhileReading = threads;
            }
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (vanishedAt == std::chrono::steady_clock::time_point{}) {
            vanishedAt = now;
            cpuAtVanish = CpuSeconds();
        } else if (threadsAfterVanish < 0 && now - vanishedAt > std::chrono::milliseconds(500)) {
            threadsAfterVanish = ReceiveThreads();
        }
    });
    Start();
    const double cpuWhileTimingOut = CpuSeconds() - cpuAtVanish;
    const double wallWhileTimingOut =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - vanishedAt).count();

    ASSERT_TRUE(meter.Vanished());
    EXPECT_EQ(threadsWhileReading, 1);
    EXPECT_EQ(threadsAfterVanish, 0) << "the receive thread outlived its device";
    // 16 ACK time-outs of 500 ms; a receive thread spinning on the dead device would burn a
    // whole core meanwhile.
    EXPECT_GT(wallWhileTimingOut, 7.0);
    EXPECT_LT(cpuWhileTimingOut, 0.3 * wallWhileTimingOut)
        << cpuWhileTimingOut << " s CPU in " << wallWhileTimingOut << " s";

    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Ошибка команды ACK!"});
    EXPECT_EQ(w.PanelText(2), "Ошибка чтения месячного почасового архива!");
    EXPECT_TRUE(StartIsBack());
    EXPECT_EQ(w.Context().Port, nullptr);

    // Header (3 lines), column names, units, every whole record, the reading date; not the
    // failure line, which is shown in the window only.
    const auto files = ResultFiles("_h_");
    ASSERT_EQ(files.size(), 1u);
    const auto lines = ResultLines(files[0]);
    const auto& records = meter.Archive(0).records;
    constexpr std::size_t kRecordsReceived = 1 + kAnsweredAcks;  // the first came with V.0
    ASSERT_EQ(lines.size(), 5 + kRecordsReceived + 1);
    for (std::size_t i = 0; i < kRecordsReceived; ++i) {
        EXPECT_NE(lines[5 + i].find(records[i][6]), std::string::npos)
            << "record " << i << ": " << lines[5 + i];
    }
    EXPECT_EQ(lines.back().rfind(sim::ToCp1251("Дата считывания: "), 0), 0u) << lines.back();
    EXPECT_EQ(w.ListingLines().back().rfind("Ошибка команды ACK! (", 0), 0u);
    EXPECT_EQ(ResultFiles("_ae_").size(), 1u);

    // The device is gone for good: the next Start fails at once on the port, saying so.
    errors.clear();
    w.StartReading();
    const auto texts = ErrorTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("Не удалось открыть порт " + meter.DevicePath() + ": "))
        << texts[0];
    EXPECT_TRUE(StartIsBack());
}

}  // namespace
}  // namespace trv4::test
