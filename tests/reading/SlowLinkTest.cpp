// Meters far away on a slow link (a cellular modem, a device server on a mobile network): the
// reading waits for replies that come late instead of asking again, and an archive that does
// not bring every record the meter announced says so.

#include "ReadingTestSupport.h"
#include "protocol/Cp1251.h"

namespace trv4::test {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to), at += to.size();
    return text;
}

// A record as the meter sends it: one block, more to follow.
std::string RecordBlock(const std::vector<std::string>& fields) {
    std::string body;
    for (const auto& field : fields) body += "(" + field + ")";
    return sim::DataReply(body + "(CRC Ok)", '\x04');
}

int CountOf(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}

class SlowLinkTest : public ReadingTest {
protected:
    // What a reading of current data and the four archives left: the files (reading dates
    // masked), the requests the meter heard and the log, the port's name written <port>.
    struct Run {
        std::vector<std::string> files;
        std::vector<std::string> requests;
        std::vector<std::string> log;
        std::vector<ReadingOutcome> outcomes;
    };

    Run ReadEverything(sim::Transport transport, int replyDelayMs) {
        sim::MeterConfig config = SmallArchives();
        config.recordCounts = {3, 2, 2, 2};
        config.transport = transport;
        config.replyDelayMs = replyDelayMs;  // how late every reply comes
        StartMeter(config).SetValue("1:400.0", {"2026-12-15,13:05:00"});

        Run run;
        const std::size_t logBefore = window.log.Lines().size();
        window.page = 0;
        run.outcomes.push_back(procedures.ReadCurrentData());
        run.files.push_back(ResultBytes("_curr"));
        window.page = 1;
        for (int archive = 0; archive < 4; ++archive) {
            window.archiveIndex = archive;
            run.outcomes.push_back(procedures.ReadArchive(archive));
            static const char* const kSuffixes[] = {"_h", "_d", "_m", "_c"};
            run.files.push_back(ResultBytes(kSuffixes[archive]));
        }
        run.files.push_back(ResultBytes("_ae"));
        run.requests = Describe(meter->Requests());
        const auto lines = window.log.Lines();
        for (std::size_t i = logBefore; i < lines.size(); ++i)
            run.log.push_back(Replaced(lines[i], window.portName, "<port>"));
        std::filesystem::remove_all(MeterFolder());
        return run;
    }
};

// Every reply 450 ms late, as behind a GPRS modem in server mode: the time-outs made for a
// cable (300 ms) would lose the session; with the allowance measured on the link the reading
// is the cable's, exchange for exchange.
TEST_F(SlowLinkTest, AMeterFarAwayIsReadAsOnACable) {
    const Run cable = ReadEverything(sim::Transport::Pty, 10);
    const Run far = ReadEverything(sim::Transport::Tcp, 450);

    EXPECT_EQ(far.outcomes, std::vector<ReadingOutcome>(5, ReadingOutcome::Completed));
    EXPECT_EQ(window.errors, std::vector<std::string>{});
    EXPECT_EQ(far.files, cable.files);
    EXPECT_EQ(far.requests, cable.requests);  // nothing asked twice, nothing more
    EXPECT_EQ(far.log, cable.log);
}

struct LateBlocks {
    const char* name;
    bool firstBlockLate;  // the records request's reply too, or the ACKs' alone
};

void PrintTo(const LateBlocks& c, std::ostream* os) {
    *os << c.name;
}

class LateRecordBlocks : public SlowLinkTest, public ::testing::WithParamInterface<LateBlocks> {};

// The session is quick but every record block takes 650 ms, past the 500 ms an ACK waits on
// a cable. A second ACK while the block is on its way would have the meter answer twice, and
// one that takes it as "next block" would skip a record. The block that comes late but before
// the retry is taken as the answer, and the link's allowance grows to fit.
TEST_P(LateRecordBlocks, AreWaitedForAndNeverAskedTwice) {
    sim::MeterConfig config = SmallArchives();
    config.recordCounts = {6, 2, 2, 2};
    config.transport = sim::Transport::Tcp;
    sim::SimMeter& sim = StartMeter(config);
    if (GetParam().firstBlockLate) sim.InjectFault({sim::FaultKind::Delay, 650, "0:V.0", 1});
    sim.InjectFault({sim::FaultKind::Delay, 650, "\x06", -1});
    window.page = 1;

    EXPECT_EQ(procedures.ReadHourlyArchive(), ReadingOutcome::Completed);
    EXPECT_EQ(window.errors, std::vector<std::string>{});
    const auto requests = Describe(sim.Requests());
    // The first record comes with the records request, each other one and the end with an ACK.
    EXPECT_EQ(CountOf(requests, "ack"), 6);
    ASSERT_TRUE(context.Result.archive);
    EXPECT_EQ(context.Result.archive->records.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, LateRecordBlocks,
                         ::testing::Values(LateBlocks{"AllBlocks", true},
                                           LateBlocks{"AckedBlocks", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The meter announces 8 records for the period and sends 6 before its end block: the reading
// ends as the window would, and says what is missing.
TEST_F(SlowLinkTest, FewerRecordsThanAnnouncedMakeTheArchiveIncomplete) {
    sim::SimMeter& sim = StartMeter([] {
        sim::MeterConfig config = SmallArchives();
        config.recordCounts = {6, 2, 2, 2};
        return config;
    }());
    sim.SetReply("0:V.A", sim::DataReply("0:V.A(8)"), 1);
    window.page = 1;

    EXPECT_EQ(procedures.ReadHourlyArchive(), ReadingOutcome::Incomplete);
    const std::string counts = "Получено записей: 6 из 8.";
    EXPECT_EQ(window.errors, std::vector<std::string>{});
    EXPECT_EQ(window.warnings, std::vector<std::string>{counts});
    EXPECT_EQ(window.panels[2], "Чтение месячного почасового архива завершено. " + counts);
    // The listing, and so the file, says it after the archive's end.
    const auto memo = window.MemoLines();
    const auto end = std::find_if(memo.begin(), memo.end(), [](const std::string& line) {
        return line.starts_with("Архив прочитан (");
    });
    ASSERT_NE(end, memo.end());
    ASSERT_NE(end + 1, memo.end());
    EXPECT_EQ(*(end + 1), counts);
    EXPECT_NE(ReadBytes(ResultFile("_h")).find(Utf8ToCp1251(counts) + "\r\n"), std::string::npos);
    EXPECT_EQ(context.Result.archive->announced, 8);
}

// As many records as announced, or more: the described reading, no count line.
TEST_F(SlowLinkTest, AsManyRecordsAsAnnouncedOrMoreIsComplete) {
    sim::SimMeter& sim = StartMeter(SmallArchives());
    sim.SetReply("0:V.A", sim::DataReply("0:V.A(1)"), 1);
    window.page = 1;
    EXPECT_EQ(procedures.ReadHourlyArchive(), ReadingOutcome::Completed);
    EXPECT_EQ(window.warnings, std::vector<std::string>{});
    EXPECT_EQ(window.panels[2], "Чтение месячного почасового архива завершено.");
    for (const auto& line : window.MemoLines())
        EXPECT_FALSE(line.starts_with("Получено записей")) << line;
}

// A meter answering an ACK with the block it sent before (and moving on past the next): the
// repeat is not a record, the log says it was dropped, and the missing one shows in the counts.
TEST_F(SlowLinkTest, ABlockSentAgainIsDroppedAndTheLogSaysSo) {
    sim::MeterConfig config = SmallArchives();
    config.recordCounts = {4, 2, 2, 2};
    sim::SimMeter& sim = StartMeter(config);
    const auto records = sim.ArchiveCopy(0).records;
    // Once the records are asked for (an option select is an ACK too).
    bool armed = false;
    onProcessMessages = [&] {
        const auto requests = sim.Requests();
        if (armed || requests.empty() || requests.back().find("0:V.0") == std::string::npos) return;
        sim.SetReply("\x06", RecordBlock(records[0]), 1);
        armed = true;
    };
    window.page = 1;

    EXPECT_EQ(procedures.ReadHourlyArchive(), ReadingOutcome::Incomplete);
    ASSERT_TRUE(context.Result.archive);
    const auto& read = context.Result.archive->records;
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0][6], records[0][6]);
    EXPECT_EQ(read[1][6], records[2][6]);
    EXPECT_EQ(window.warnings, std::vector<std::string>{"Получено записей: 3 из 4."});
    const std::string note =
        window.portName + " --- " +
        Utf8ToCp1251("запись " + records[0][6] + " уже получена, повтор отброшен");
    EXPECT_EQ(CountOf(window.log.Lines(), note), 1);
}

// Two changes of the parameters at one moment are two records, not a repeat.
TEST_F(SlowLinkTest, TwoChangesAtOneMomentAreBothKept) {
    sim::MeterConfig config = SmallArchives();
    sim::SimMeter& sim = StartMeter(config);
    sim::ArchiveData changes = sim.ArchiveCopy(3);
    ASSERT_EQ(changes.records.size(), 2u);
    changes.records[1][4] = changes.records[0][4];
    sim.SetArchive(3, changes);
    window.page = 1;
    window.archiveIndex = 3;
    EXPECT_EQ(procedures.ReadArchive(3), ReadingOutcome::Completed);
    EXPECT_EQ(context.Result.archive->records.size(), 2u);
}

// The sessions of one Start over one connection of a network port, each ended by the break.
TEST_F(SlowLinkTest, AHeldPortCarriesEverySessionOverOneConnection) {
    sim::MeterConfig config = SmallArchives();
    config.transport = sim::Transport::Tcp;
    sim::SimMeter& sim = StartMeter(config);
    context.HoldPort = true;
    window.page = 0;
    EXPECT_EQ(procedures.ReadCurrentData(), ReadingOutcome::Completed);
    window.page = 1;
    for (int archive = 0; archive < 4; ++archive) {
        window.archiveIndex = archive;
        EXPECT_EQ(procedures.ReadArchive(archive), ReadingOutcome::Completed);
    }
    ASSERT_TRUE(context.Port);
    EXPECT_TRUE(context.Port->Connected());
    procedures.ReleasePort();
    EXPECT_FALSE(context.Port);
    EXPECT_EQ(sim.ConnectionsAccepted(), 1);
    const auto requests = Describe(sim.Requests());
    EXPECT_EQ(CountOf(requests, "signon"), 5);
    EXPECT_EQ(CountOf(requests, "break"), 10);  // each session's, sent twice
}

}  // namespace
}  // namespace trv4::test
