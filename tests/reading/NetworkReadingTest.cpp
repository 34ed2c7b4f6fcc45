// Readings through a serial device server: the same files and the same log as on a serial
// line, and the failures a network adds.

#include <sys/resource.h>

#include "ReadingTestSupport.h"
#include "common/LoopbackServer.h"
#include "link/RecentAddresses.h"

namespace trv4::test {
namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
    return text;
}

// What a reading left behind: its files (reading date masked) and its log lines with the
// port's name written as <port>.
struct Outcome {
    std::string current;
    std::string hourly;
    std::string situations;
    std::vector<std::string> log;
};

class NetworkReadingTest : public ReadingTest {
protected:
    void SetUp() override {
        ReadingTest::SetUp();
        context.RecentAddressesFile = folder.path() / "config" / "recent-addresses";
    }

    // Current data, then the whole hourly archive, from a fresh meter on transport. The
    // software version carries two 0xFF bytes ("яя" in code page 1251).
    Outcome ReadBoth(sim::Transport transport) {
        sim::MeterConfig config = SmallArchives();
        config.recordCounts = {6, 2, 2, 2};
        config.abnormalShare = 0.5;
        config.transport = transport;
        sim::SimMeter& sim = StartMeter(config);
        sim.SetValue("1:400.0", {"2026-12-15,13:05:00"});
        sim.SetValue("2:190.0", {"V1.07\xFF\xFF"});

        Outcome outcome;
        const std::size_t logBefore = window.log.Lines().size();
        window.page = 0;
        procedures.ReadCurrentData();
        EXPECT_EQ(window.values[1], "V1.07яя");
        window.page = 1;
        procedures.ReadHourlyArchive();
        EXPECT_EQ(window.errors, std::vector<std::string>{});

        outcome.current = ResultBytes("_curr");
        outcome.hourly = ResultBytes("_h");
        outcome.situations = ResultBytes("_ae");
        const auto lines = window.log.Lines();
        for (std::size_t i = logBefore; i < lines.size(); ++i)
            outcome.log.push_back(Replaced(lines[i], window.portName, "<port>"));
        std::filesystem::remove_all(MeterFolder());
        return outcome;
    }
};

class ThroughAServer : public NetworkReadingTest,
                       public ::testing::WithParamInterface<sim::Transport> {};

TEST_P(ThroughAServer, FilesAndLogMatchTheSerialRun) {
    const Outcome serial = ReadBoth(sim::Transport::Pty);
    const Outcome network = ReadBoth(GetParam());

    EXPECT_EQ(network.current, serial.current);
    EXPECT_EQ(network.hourly, serial.hourly);
    EXPECT_EQ(network.situations, serial.situations);
    // Telnet stays off the log: the lines are the serial run's with the address as typed.
    EXPECT_EQ(network.log, serial.log);
    ASSERT_NE(serial.current.find("V1.07\xFF\xFF\r\n"), std::string::npos);

    EXPECT_EQ(LoadRecentAddresses(context.RecentAddressesFile),
              std::vector<std::string>{meter->DevicePath()});
    if (GetParam() == sim::Transport::Rfc2217) {
        const sim::Rfc2217Record seen = meter->Rfc2217Seen();
        EXPECT_EQ(seen.violations, 0);
        EXPECT_TRUE(seen.binaryBothWays);
        EXPECT_EQ(seen.line, (rfc2217::LineCodes{19200, 8, 1, 1}));
        EXPECT_GT(seen.purges, 10);  // after the open and after every reply
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughAServer,
                         ::testing::Values(sim::Transport::Tcp, sim::Transport::Rfc2217),
                         [](const auto& p) {
                             return p.param == sim::Transport::Tcp ? "Raw" : "Rfc2217";
                         });

// The server goes half-way through a block, as in CablePulledTest for the window: the reading
// ends with the ACK failure after its tries, the file keeps the whole records, and nothing
// spins meanwhile.
TEST_F(NetworkReadingTest, ServerClosingMidArchiveKeepsTheWholeRecords) {
    sim::MeterConfig config = SmallArchives();
    config.recordCounts = {12, 2, 2, 2};
    config.transport = sim::Transport::Rfc2217;
    sim::SimMeter& sim = StartMeter(config);
    constexpr int kAnsweredAcks = 3;
    const std::string ack(1, '\x06');
    sim.InjectFault({sim::FaultKind::Delay, 0, "061", -1});
    sim.InjectFault({sim::FaultKind::Delay, 0, "W1", -1});
    sim.InjectFault({sim::FaultKind::Delay, 0, ack, kAnsweredAcks});
    sim.InjectFault({sim::FaultKind::VanishMidReply, 0, ack, 1});
    window.page = 1;

    bool sawGone = false;
    Clock::time_point goneAt{};
    double cpuAtGone = 0;
    onProcessMessages = [&] {
        if (!sawGone && context.Port && context.Port->DeviceGone()) {
            sawGone = true;
            goneAt = Clock::now();
            cpuAtGone = CpuSeconds();
        }
    };
    procedures.ReadHourlyArchive();
    const double wall = SecondsSince(goneAt);
    const double cpu = CpuSeconds() - cpuAtGone;

    ASSERT_TRUE(sawGone);
    EXPECT_GT(wall, 5.0);  // the ACK tries run out by their time-outs
    EXPECT_LT(cpu, 0.3 * wall) << cpu << " s CPU in " << wall << " s";
    EXPECT_EQ(window.errors, std::vector<std::string>{"Ошибка команды ACK!"});

    const std::string file = ResultBytes("_h");
    const auto& records = sim.Archive(0).records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool whole = i < 1 + kAnsweredAcks;  // the first came with V.0
        EXPECT_EQ(file.find(records[i][6]) != std::string::npos, whole) << "record " << i;
    }
}

// As a port that cannot be opened: the address and the system's reason, before anything is sent.
TEST_F(NetworkReadingTest, ARefusedConnectionEndsTheReadingAtOnce) {
    window.portName = "tcp://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
    const auto start = Clock::now();
    EXPECT_EQ(procedures.ReadCurrentData(), ReadingOutcome::PortNotOpened);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(window.errors, std::vector<std::string>{"Не удалось открыть порт " + window.portName +
                                                      ": Connection refused. Такого устройства "
                                                      "нет: проверьте, подключён ли адаптер и "
                                                      "верно ли указано имя порта."});
    EXPECT_EQ(window.log.Lines(), std::vector<std::string>{});
    EXPECT_EQ(LoadRecentAddresses(context.RecentAddressesFile), std::vector<std::string>{});
}

// The server takes the connection and never passes a byte back: the session's tries run out.
TEST_F(NetworkReadingTest, AServerThatNeverAnswersEndsTheSessionByItsTries) {
    LoopbackServer server;
    window.portName = server.Name();
    procedures.ReadCurrentData();
    EXPECT_EQ(window.errors, std::vector<std::string>{"Ошибка установления сеанса связи!"});
    ASSERT_TRUE(server.Accept(std::chrono::milliseconds(0)));
    EXPECT_EQ(server.ReceiveUntil("/?!\r\n").substr(0, 200), std::string(200, '\0'));
}

}  // namespace
}  // namespace trv4::test
