#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "common/Eventually.h"
#include "poll/PollFixture.h"
#include "protocol/Cp1251.h"

namespace trv4::test {
namespace {

// First poll: every record; after the meters grew, the second asks each archive only from its
// newest record kept and keeps exactly the new ones.
TEST_F(PollTest, SecondPollAsksOnlySinceTheNewestRecordAndKeepsOnlyTheNew) {
    sim::SimMeter& onPty = AddMeter(SmallMeter(sim::Transport::Pty, 1));
    sim::SimMeter& onTcp = AddMeter(SmallMeter(sim::Transport::Tcp, 2));
    WriteList(MeterTable(7, onPty.DevicePath(), "label = \"котельная\"") +
              MeterTable(8, onTcp.DevicePath()));

    auto first = Poll();
    ASSERT_EQ(first->Wait(), 0) << first->Out() << first->Err();
    EXPECT_NE(first->Out().find("7 (котельная) " + onPty.DevicePath() +
                                ": completed; current, hourly +12, daily +5, monthly +3, "
                                "changes +4"),
              std::string::npos)
        << first->Out();
    EXPECT_NE(first->Out().find("2 meters: 2 completed, 0 not completed"), std::string::npos);
    EXPECT_EQ(first->Err(), "");  // nothing but the summary when not on a terminal
    // The first poll asked for the whole archives.
    EXPECT_EQ(
        ArchiveRequests(onPty),
        (std::vector<std::string>{"0:V.A(3;;;1)", "0:V.0(3;;;1)", "1:V.A(3;;;1)", "1:V.0(3;;;1)",
                                  "2:V.A(3;;;1)", "2:V.0(3;;;1)", "3:V.A(3;;;1)", "3:V.0(3;;;1)"}));
    for (int archive = 0; archive < 4; ++archive) {
        EXPECT_EQ(Kept(7, archive), static_cast<int>(onPty.ArchiveCopy(archive).records.size()));
        EXPECT_EQ(Kept(8, archive), static_cast<int>(onTcp.ArchiveCopy(archive).records.size()));
    }

    // Three more hours pass on the first meter (one of them starts a day); nothing on the second.
    const std::string newestChange = onPty.ArchiveCopy(3).records.back()[4];
    onPty.AddRecords(0, 3);
    onPty.AddRecords(1, 1);
    onPty.AddRecords(3, 2);
    onPty.ClearRecord();
    onTcp.ClearRecord();
    auto second = Poll();
    ASSERT_EQ(second->Wait(), 0) << second->Out() << second->Err();
    EXPECT_NE(second->Out().find(": completed; current, hourly +3, daily +1, monthly +0, "
                                 "changes +2"),
              std::string::npos)
        << second->Out();
    EXPECT_NE(
        second->Out().find("8 " + onTcp.DevicePath() +
                           ": completed; current, hourly +0, daily +0, monthly +0, changes +0"),
        std::string::npos)
        << second->Out();
    for (int archive = 0; archive < 4; ++archive)
        EXPECT_EQ(Kept(7, archive), static_cast<int>(onPty.ArchiveCopy(archive).records.size()));

    // Each archive asked from the minute of its newest record kept, and the meter sent that
    // record again and the new ones, nothing older.
    const auto requests = ArchiveRequests(onPty);
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[0].substr(0, 28), "0:V.A(3;2026-12-15,13:00:00;");
    EXPECT_EQ(requests[1].substr(0, 28), "0:V.0(3;2026-12-15,13:00:00;");
    EXPECT_EQ(requests[2].substr(0, 28), "1:V.A(3;2026-12-15,00:00:00;");
    EXPECT_EQ(requests[4].substr(0, 28), "2:V.A(3;2026-12-01,00:00:00;");
    EXPECT_EQ(requests[6].substr(0, 28), "3:V.A(3;" + newestChange.substr(0, 16) + ":00;");
    // Records sent: hourly 1+3, daily 1+1, monthly 1, changes 1+2.
    EXPECT_EQ(AcksSeen(onPty), 4 + 2 + 1 + 3);
    // Nothing new: each archive costs one record.
    EXPECT_EQ(AcksSeen(onTcp), 4);
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "4");
    EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
}

// Names made in a folder while it is watched (inotify sees what is gone again, too).
class CreatedNames {
public:
    explicit CreatedNames(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~CreatedNames() { ::close(fd_); }
    CreatedNames(const CreatedNames&) = delete;
    CreatedNames& operator=(const CreatedNames&) = delete;

    std::set<std::string> Seen() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) seen_.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen_;
    }

private:
    int fd_;
    std::set<std::string> seen_;
};

// A list without result_folder keeps its readings in the store only: the poll makes no file or
// folder, neither where it runs nor in the temporary folder, not even for a moment.
TEST_F(PollTest, AListWithoutResultFolderWritesNoFiles) {
    sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Tcp, 3));
    // Current data and the hourly archive: each kind of result file (current, archive, abnormal
    // situations).
    WriteList(MeterTable(7, meter.DevicePath(), "read = [\"current\", \"hourly\"]"));
    const std::filesystem::path temporary = dir.path() / "tmp";
    std::filesystem::create_directory(temporary);
    CreatedNames inTemporary(temporary);
    CreatedNames inFolder(dir.path());

    ChildProcess::Options options;
    options.environment = {"TMPDIR=" + temporary.string()};
    const std::string folder = dir.path().string();
    options.beforeExec = [&folder] { return ::chdir(folder.c_str()) == 0; };
    ChildProcess poll(kTrv4Poll, {(dir.path() / "meters.toml").string()}, options);
    ASSERT_EQ(poll.Wait(), 0) << poll.Out() << poll.Err();
    EXPECT_EQ(Kept(7, 0), 12);

    std::set<std::string> madeThere = inTemporary.Seen();
    // ThreadSanitizer's runtime keeps a file of its own there.
    std::erase_if(madeThere, [](const std::string& name) { return name.starts_with("tsan."); });
    EXPECT_EQ(madeThere, std::set<std::string>{});
    std::set<std::string> made = inFolder.Seen();
    std::erase_if(made,
                  [](const std::string& name) { return name.starts_with("readings.sqlite"); });
    EXPECT_EQ(made, std::set<std::string>{});
}

// What the store keeps is what trv4-read writes for the same data: export gives the bytes of
// trv4-read --csv.
TEST_F(PollTest, StoreHoldsWhatTrv4ReadWrites) {
    sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Tcp, 5));
    WriteList("result_folder = \"results\"\ncsv = true\n" + MeterTable(7, meter.DevicePath()));
    std::filesystem::create_directory(dir.path() / "results");
    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();

    const char* const names[] = {"hourly", "daily", "monthly", "changes"};
    const char* const suffixes[] = {"_h_", "_d_", "_m_", "_c_"};
    TempFolder readDir("trv4-read-dir");
    for (int archive = 0; archive < 4; ++archive) {
        ChildProcess read(kTrv4ReadForPoll,
                          {"--port", meter.DevicePath(), "--serial", "7", "--year", "2020", "--dir",
                           readDir.path().string(), "--csv", names[archive]});
        ASSERT_EQ(read.Wait(), 0) << read.Err();
        std::string csvPath;
        for (const auto& line : Lines(read.Out()))
            if (line.ends_with(".csv")) csvPath = line;
        ASSERT_FALSE(csvPath.empty()) << read.Out();

        ChildProcess exported(kTrv4Poll, {"export", (dir.path() / "meters.toml").string(),
                                          "--serial", "7", "--archive", names[archive]});
        ASSERT_EQ(exported.Wait(), 0) << exported.Err();
        EXPECT_EQ(exported.Out(), ReadBytes(csvPath)) << names[archive];

        // The poller's own CSV file of the archive is the same too.
        std::string pollCsv;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir.path() / "results" / "TXT" / "TRV-4_007"))
            if (entry.path().extension() == ".csv" &&
                entry.path().filename().string().find(suffixes[archive]) != std::string::npos)
                pollCsv = entry.path().string();
        EXPECT_EQ(ReadBytes(pollCsv), ReadBytes(csvPath)) << names[archive];
    }
    // A period of the hourly archive: the records from 10:00 to 12:00.
    ChildProcess period(kTrv4Poll,
                        {"export", "--store", StorePath().string(), "--serial", "7", "--archive",
                         "hourly", "--from", "2026-12-15 10:00", "--to", "2026-12-15 12:00"});
    ASSERT_EQ(period.Wait(), 0) << period.Err();
    EXPECT_EQ(Lines(period.Out()).size(), 4u);  // header and three records
}

// Failures stay with their meter: silent, wrong code and refused meters fail with the
// reading's own text while the others complete.
TEST_F(PollTest, EachFailureStaysWithItsMeter) {
    sim::SimMeter& good = AddMeter(SmallMeter(sim::Transport::Pty, 1));
    sim::SimMeter& silent = AddMeter(SmallMeter(sim::Transport::Pty, 2));
    silent.InjectFault({sim::FaultKind::Silence, 0, "", -1});
    sim::MeterConfig codeConfig = SmallMeter(sim::Transport::Tcp, 3);
    codeConfig.acceptedCodes = {"55555"};
    sim::SimMeter& wrongCode = AddMeter(codeConfig);
    sim::SimMeter& good2 = AddMeter(SmallMeter(sim::Transport::Tcp, 4));
    // A port nobody listens on: the meter's server, gone.
    std::string refused;
    {
        sim::SimMeter gone(SmallMeter(sim::Transport::Tcp, 9));
        refused = gone.DevicePath();
    }
    WriteList(MeterTable(1, good.DevicePath()) +
              MeterTable(2, silent.DevicePath(), "read = [\"current\"]") +
              MeterTable(3, wrongCode.DevicePath(), "access_code = \"12345\"") +
              MeterTable(4, refused) + MeterTable(5, good2.DevicePath()));
    auto poll = Poll();
    EXPECT_EQ(poll->Wait(std::chrono::seconds(100)), 1);
    const std::string out = poll->Out();
    EXPECT_NE(out.find("1 " + good.DevicePath() + ": completed; current, hourly +12"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("2 " + silent.DevicePath() + ": failed: Ошибка установления сеанса связи!"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("3 " + wrongCode.DevicePath() + ": failed: Ошибка кода доступа Code1!"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("4 " + refused + ": port-not-opened: Не удалось открыть порт " + refused +
                       ": Connection refused"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("5 " + good2.DevicePath() + ": completed; current, hourly +12"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("5 meters: 2 completed, 3 not completed"), std::string::npos) << out;
    EXPECT_EQ(wrongCode.CodesSeen().back(), "12345");  // the list's code was tried last
    EXPECT_EQ(Query("SELECT group_concat(result, ',') FROM (SELECT result FROM runs JOIN meters "
                    "USING (meter_id) ORDER BY serial_number)"),
              "completed,failed,failed,port-not-opened,completed");
    EXPECT_EQ(Query("SELECT failure_text FROM runs JOIN meters USING (meter_id) "
                    "WHERE serial_number = 3"),
              "Ошибка кода доступа Code1!");
    // The ports were read at the same time: the silent meter's reading (its tries take
    // seconds) overlaps the others'.
    EXPECT_EQ(Query("SELECT count(*) > 0 FROM runs AS a JOIN runs AS b ON a.run_id < b.run_id "
                    "AND a.started < b.ended AND b.started < a.ended"),
              "1");
}

// A poll stopped or killed midway through an archive leaves a sound store, and the next poll
// completes it with no record lost or kept twice.
TEST_F(PollTest, APollEndedMidArchiveIsCompletedByTheNext) {
    sim::MeterConfig config = SmallMeter(sim::Transport::Tcp, 6);
    config.recordCounts = {400, 5, 3, 4};
    config.replyDelayMs = 5;
    sim::SimMeter& meter = AddMeter(config);
    WriteList(MeterTable(7, meter.DevicePath(), "read = [\"hourly\", \"daily\"]"));

    const auto stopAfterAcks = [&](int signal, int acks) {
        meter.ClearRecord();
        auto poll = Poll();
        EXPECT_TRUE(Eventually([&] { return AcksSeen(meter) >= acks; }));
        poll->Signal(signal);
        return poll->Wait();
    };

    // Ctrl+C: the reading stops, what arrived is kept.
    EXPECT_EQ(stopAfterAcks(SIGTERM, 60), 3);
    const int afterStop = Kept(7, 0);
    EXPECT_GE(afterStop, 60);
    EXPECT_LT(afterStop, 400);
    EXPECT_EQ(Query("SELECT result FROM runs"), "stopped");
    EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");

    // Killed: its reading is not kept, the store stays sound.
    EXPECT_EQ(stopAfterAcks(SIGKILL, 60), -1);
    EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
    const int keptAfterKill = Kept(7, 0);
    EXPECT_GE(keptAfterKill, afterStop);

    // The next poll asks from where the store holds every record: no read of the archive
    // has been complete yet (a stopped one may have missed a block unseen), so from its start
    // again; the records kept already are recognised, and the archive is completed.
    meter.ClearRecord();
    auto last = Poll();
    ASSERT_EQ(last->Wait(), 0) << last->Out() << last->Err();
    EXPECT_EQ(ArchiveRequests(meter)[0], "0:V.A(3;;;1)");
    EXPECT_NE(last->Out().find("hourly +" + std::to_string(400 - keptAfterKill)), std::string::npos)
        << last->Out();
    EXPECT_EQ(Kept(7, 0), 400);
    EXPECT_EQ(Kept(7, 1), 5);
    // Every record once, each with all its fields.
    EXPECT_EQ(Query("SELECT count(*) FROM record_values WHERE archive = 0"),
              std::to_string(400 * 12));
    EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
}

// A list that cannot be used is refused with its place, and nothing is read.
TEST_F(PollTest, BadListsAreRefusedAndNothingIsRead) {
    sim::SimMeter& meter = AddMeter(SmallMeter());
    const std::string good = MeterTable(7, meter.DevicePath());
    const struct {
        std::string text;
        mode_t mode;
        std::string message;
    } cases[] = {
        {good + "[[meter]\n", 0600, "meters.toml:7:9: "},
        {good + "colour = 1\n", 0600, "meters.toml:7:1: unknown key 'colour' in [[meter]]"},
        {"[[meter]]\nyear = 2020\nport = \"COM1\"\n", 0600,
         "meters.toml:2:1: this meter has no serial"},
        {good + good, 0600, "serial 7 is listed twice (first at line 2)"},
        {good + "access_code = \"12345\"\n", 0644, "others may read it (mode 0644)"},
    };
    for (const auto& c : cases) {
        WriteList(c.text, c.mode);
        auto poll = Poll();
        EXPECT_EQ(poll->Wait(), 2) << c.text;
        EXPECT_NE(poll->Err().find(c.message), std::string::npos) << poll->Err();
        EXPECT_EQ(poll->Out(), "");
    }
    EXPECT_TRUE(meter.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(StorePath()));
}

}  // namespace
}  // namespace trv4::test
