#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/LoopbackServer.h"
#include "common/MosquittoBroker.h"
#include "common/MqttSubscriber.h"
#include "common/PostgresServer.h"
#include "common/StoredReadings.h"
#include "pgstore/OpenStore.h"
#include "pgstore/PostgresStore.h"
#include "poll/PollFixture.h"
#include "publish/ReadingPublisher.h"
#include "store/SqliteStore.h"

namespace trv4::test {
namespace {

using Json = nlohmann::json;

// trv4-poll with its store in PostgreSQL and its readings published over MQTT, run as a child
// process against simulated meters, a cluster and a broker of the test's own.
class PollPostgresTest : public PollTest {
protected:
    static void SetUpTestSuite() { server_ = new PostgresServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { database_ = server_->CreateDatabase(); }

    std::string Url() const { return server_->Url(database_); }
    std::string PgQuery(const std::string& sql) const { return server_->Query(sql, database_); }

    std::string WriteNamedList(const std::string& name, const std::string& text) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0600);
        return path;
    }

    // The password comes from the environment, as on a box.
    std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args) {
        ChildProcess::Options options;
        options.environment = {std::string("PGPASSWORD=") + PostgresServer::kAdminPassword};
        return std::make_unique<ChildProcess>(kTrv4Poll, args, options);
    }

    int PgKept(int serial, int archive) const {
        return std::stoi(
            PgQuery("SELECT count(*) FROM archive_records JOIN meters USING (meter_id) "
                    "WHERE serial_number = " +
                    std::to_string(serial) + " AND archive = " + std::to_string(archive)));
    }

    static PostgresServer* server_;
    std::string database_;
};

PostgresServer* PollPostgresTest::server_ = nullptr;

// Two boxes poll at the same time with overlapping lists (meters 2 and 3 on both, each box on
// its own line to the same data): every record is kept once, none is lost. The same polls into
// SQLite give the same records, export for export.
TEST_F(PollPostgresTest, TwoPollsAtOnceWithOverlappingListsKeepEveryRecordOnce) {
    std::string listA = "store = \"" + Url() + "\"\n";
    std::string listB = listA;
    std::string listSqlite = "store = \"boxes.sqlite\"\n";
    std::vector<const sim::SimMeter*> bySerial(5);
    for (int serial : {1, 2, 3}) {
        sim::SimMeter& meter =
            AddMeter(SmallMeter(sim::Transport::Pty, static_cast<std::uint32_t>(serial)));
        listA += MeterTable(serial, meter.DevicePath());
        bySerial[static_cast<std::size_t>(serial)] = &meter;
    }
    for (int serial : {3, 2, 4}) {
        sim::SimMeter& meter =
            AddMeter(SmallMeter(sim::Transport::Pty, static_cast<std::uint32_t>(serial)));
        listB += MeterTable(serial, meter.DevicePath());
        if (serial == 4) bySerial[4] = &meter;
    }
    for (int serial = 1; serial <= 4; ++serial) {
        listSqlite += MeterTable(serial, bySerial[static_cast<std::size_t>(serial)]->DevicePath());
    }
    const std::string a = WriteNamedList("box-a.toml", listA);
    const std::string b = WriteNamedList("box-b.toml", listB);
    auto boxA = Run({a});
    auto boxB = Run({b});
    ASSERT_EQ(boxA->Wait(), 0) << boxA->Out() << boxA->Err();
    ASSERT_EQ(boxB->Wait(), 0) << boxB->Out() << boxB->Err();

    int total = 0;
    for (int serial = 1; serial <= 4; ++serial) {
        for (int archive = 0; archive < 4; ++archive) {
            const int records = static_cast<int>(
                bySerial[static_cast<std::size_t>(serial)]->ArchiveCopy(archive).records.size());
            EXPECT_EQ(PgKept(serial, archive), records) << serial << "/" << archive;
            total += records;
        }
    }
    EXPECT_EQ(PgQuery("SELECT count(*) FROM archive_records"), std::to_string(total));
    EXPECT_EQ(PgQuery("SELECT count(*) FROM runs"), "6");

    const std::string sqliteList = WriteNamedList("box-sqlite.toml", listSqlite);
    auto intoSqlite = Run({sqliteList});
    ASSERT_EQ(intoSqlite->Wait(), 0) << intoSqlite->Out() << intoSqlite->Err();
    // Export through the program from either store gives the same bytes; every archive of every
    // meter compared through the stores themselves.
    const auto exportFrom = [&](const std::string& store) {
        auto run = Run({"export", "--serial", "2", "--archive", "hourly", "--store", store});
        EXPECT_EQ(run->Wait(), 0) << run->Err();
        return run->Out();
    };
    const std::string sqliteFile = (dir.path() / "boxes.sqlite").string();
    const std::string exported = exportFrom(Url());
    EXPECT_EQ(exported, exportFrom(sqliteFile));
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 1 + 12);
    ::setenv("PGPASSWORD", PostgresServer::kAdminPassword, 1);
    PostgresStore postgres(Url());
    SqliteStore sqlite(sqliteFile);
    for (int serial = 1; serial <= 4; ++serial) {
        for (int archive = 0; archive < 4; ++archive) {
            const StoredArchive x = postgres.ArchiveRecords(serial, archive, "", "");
            const StoredArchive y = sqlite.ArchiveRecords(serial, archive, "", "");
            EXPECT_EQ(x.names, y.names);
            EXPECT_EQ(x.units, y.units);
            ASSERT_EQ(x.records.size(), y.records.size());
            for (std::size_t i = 0; i < x.records.size(); ++i) {
                EXPECT_EQ(x.records[i].time, y.records[i].time);
                EXPECT_EQ(x.records[i].fields, y.records[i].fields);
                EXPECT_EQ(x.records[i].abnormal, y.records[i].abnormal);
            }
        }
    }
}

// Each meter's reading is published after it is stored; with the broker down the poll still
// completes and stores everything, and the next run publishes what was missed, once.
TEST_F(PollPostgresTest, ReadingsArePublishedAndWhatABrokerDownMissedGoesOutNextRun) {
    MosquittoBroker broker;
    sim::SimMeter& first = AddMeter(SmallMeter(sim::Transport::Pty, 1));
    sim::SimMeter& second = AddMeter(SmallMeter(sim::Transport::Tcp, 2));
    const std::string list = WriteNamedList(
        "meters.toml", "store = \"" + Url() + "\"\nmqtt = \"" + broker.Url() +
                           "\"\nmqtt_topic_prefix = \"gas/north\"\n" +
                           MeterTable(7, first.DevicePath()) + MeterTable(8, second.DevicePath()));
    const int perMeter = 1 + 12 + 5 + 3 + 4 + 1;  // current, the records, status
    {
        MqttSubscriber subscriber(broker.Port(), "gas/north/#");
        auto poll = Run({list});
        ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
        EXPECT_EQ(poll->Err(), "");
        const auto messages = subscriber.WaitFor(2 * perMeter);
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(2 * perMeter));
        // The two ports are read at once, so either meter may come first; each meter's
        // messages come together, in their order.
        const std::size_t at7 = messages[0].topic == "gas/north/7/current" ? 0 : perMeter;
        const std::size_t at8 = perMeter - at7;
        EXPECT_EQ(messages[at7].topic, "gas/north/7/current");
        EXPECT_EQ(messages[at7 + 1].topic, "gas/north/7/hourly");
        EXPECT_EQ(Json::parse(messages[at7 + 1].payload)["fields"].size(),
                  first.ArchiveCopy(0).records[0].size());
        EXPECT_EQ(messages[at7 + perMeter - 1].topic, "gas/north/7/status");
        EXPECT_EQ(Json::parse(messages[at7 + perMeter - 1].payload)["new_records"],
                  Json::parse(R"({"hourly":12,"daily":5,"monthly":3,"changes":4})"));
        EXPECT_EQ(messages[at8].topic, "gas/north/8/current");
        EXPECT_EQ(messages[at8 + perMeter - 1].topic, "gas/north/8/status");
    }

    broker.Stop();
    first.AddRecords(0, 3);
    auto down = Run({list});
    ASSERT_EQ(down->Wait(), 0) << down->Out() << down->Err();
    EXPECT_NE(down->Err().find("MQTT broker " + broker.Url()), std::string::npos) << down->Err();
    EXPECT_NE(down->Err().find("will be published later"), std::string::npos) << down->Err();
    EXPECT_EQ(PgKept(7, 0), 15);
    EXPECT_EQ(PgQuery("SELECT count(*) FROM publish_pending"), "2");

    broker.Start();
    MqttSubscriber subscriber(broker.Port(), "gas/north/#");
    auto next = Run({list});
    ASSERT_EQ(next->Wait(), 0) << next->Out() << next->Err();
    // The missed run (current, 3 new hours, status; current and status) and this run's own.
    const std::size_t expected = (1 + 3 + 1) + 2 + 2 * 2;
    const auto messages = subscriber.WaitFor(expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(subscriber.Messages().size(), expected);
    std::map<std::string, int> hours;
    for (const auto& message : messages) {
        if (message.topic == "gas/north/7/hourly") hours[Json::parse(message.payload)["time"]]++;
    }
    EXPECT_EQ(hours.size(), 3u);
    for (const auto& [time, count] : hours) EXPECT_EQ(count, 1) << time;
    EXPECT_EQ(PgQuery("SELECT count(*) FROM publish_pending"), "0");
}

TEST_F(PollPostgresTest, AListWithAPasswordOrABadBrokerAddressIsRefusedAtItsLine) {
    sim::SimMeter& meter = AddMeter(SmallMeter());
    struct Case {
        std::string head;
        std::string expected;
    };
    for (const Case& c : {Case{"store = \"postgresql://u:topsecret@127.0.0.1/db\"\n",
                               "meters.toml:1:9: The PostgreSQL store's connection string holds a "
                               "password"},
                          Case{"mqtt = \"mqtt://u:topsecret@127.0.0.1\"\n",
                               "meters.toml:1:8: mqtt = \"mqtt://...@127.0.0.1\": no login"},
                          Case{"mqtt = \"http://127.0.0.1\"\n", "unknown scheme"}}) {
        const std::string list =
            WriteNamedList("meters.toml", c.head + MeterTable(7, meter.DevicePath()));
        auto poll = Run({list});
        EXPECT_EQ(poll->Wait(), 2);
        EXPECT_NE(poll->Err().find(c.expected), std::string::npos) << poll->Err();
        EXPECT_EQ(poll->Err().find("topsecret"), std::string::npos) << poll->Err();
    }
    EXPECT_TRUE(meter.Requests().empty());
}

// systemd stops a box with SIGTERM and waits only so long: publishing ends at the next message,
// what the broker acknowledged marked, and the rest goes out on the next run, nothing twice.
TEST_F(PollPostgresTest, ASigtermWhilePublishingEndsTheRunAtTheNextMessage) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    const std::string store = (dir.path() / "backlog.sqlite").string();
    constexpr int kBacklogRuns = 8;
    constexpr int kRecordsPerRun = 400;
    OpenPublishQueue(store);  // publishing set up before the backlog is stored
    {
        const auto backlog = OpenReadingStore(store);
        for (int serial = 101; serial < 101 + kBacklogRuns; ++serial)
            backlog->SaveReading(ReadingOf(serial, {ArchiveOf(0, kRecordsPerRun, HourAfter(0))}));
    }
    sim::SimMeter& meter = AddMeter(SmallMeter());
    const std::string list =
        WriteNamedList("meters.toml", "store = \"backlog.sqlite\"\nmqtt = \"" + broker.Url() +
                                          "\"\n" + MeterTable(7, meter.DevicePath()));
    auto poll = Run({list});
    ASSERT_GE(subscriber.WaitFor(300, std::chrono::seconds(60)).size(), 300u);
    poll->Signal(SIGTERM);
    ASSERT_EQ(poll->Wait(std::chrono::seconds(30)), 3) << poll->Out() << poll->Err();
    EXPECT_NE(poll->Err().find("will be published later"), std::string::npos) << poll->Err();

    const int total = kBacklogRuns * (kRecordsPerRun + 2) + (1 + 12 + 5 + 3 + 4 + 1);
    ReadingPublisher nextRun(
        ParseMqttSettings(broker.Url(), "", "trv4", [](const char*) { return std::string(); }));
    const auto queue = OpenPublishQueue(store);
    const PublishOutcome rest = nextRun.PublishPending(*queue);
    EXPECT_TRUE(rest.problems.empty()) << rest.problems.front();
    EXPECT_GT(rest.published, 0);  // the signal did stop the first run's publishing
    subscriber.WaitFor(static_cast<std::size_t>(total), std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::map<std::string, int> counts;
    for (const auto& message : subscriber.Messages()) {
        const Json json = Json::parse(message.payload);
        counts[message.topic + " " +
               (json.contains("time") ? json["time"].get<std::string>()
                                      : std::to_string(json["run"].get<long long>()))]++;
    }
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(total));
    for (const auto& [key, count] : counts) ASSERT_EQ(count, 1) << key;
}

// The list is fine but its store cannot be opened: a status of its own, nothing read.
TEST_F(PollPostgresTest, AStoreThatCannotBeOpenedGivesStatus4) {
    sim::SimMeter& meter = AddMeter(SmallMeter());
    const std::string refused =
        "postgresql://postgres@127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/trv4";
    for (const std::string& store : {refused, std::string("no-such-folder/readings.sqlite")}) {
        SCOPED_TRACE(store);
        const std::string list = WriteNamedList(
            "meters.toml", "store = \"" + store + "\"\n" + MeterTable(7, meter.DevicePath()));
        auto poll = Run({list});
        EXPECT_EQ(poll->Wait(), 4) << poll->Out() << poll->Err();
        EXPECT_NE(poll->Err().find("trv4-poll: "), std::string::npos);
        auto exported =
            Run({"export", "--serial", "7", "--archive", "hourly", "--store",
                 store.starts_with("postgresql") ? store : (dir.path() / store).string()});
        EXPECT_EQ(exported->Wait(), 4) << exported->Err();
    }
    EXPECT_TRUE(meter.Requests().empty());
    auto help = Run({"--help"});
    EXPECT_EQ(help->Wait(), 0);
    EXPECT_NE(help->Out().find("4  the store could not be opened"), std::string::npos);
}

// A mark in PostgreSQL is mended as in SQLite: set back, the next poll asks from there; forgotten,
// the archive is read whole again.
TEST_F(PollPostgresTest, TheMarkCommandSetsOrForgetsAnArchivesMark) {
    sim::SimMeter& meter = AddMeter(SmallMeter());
    const std::string list =
        WriteNamedList("meters.toml", "store = \"" + Url() + "\"\n" +
                                          MeterTable(7, meter.DevicePath(), "read = [\"daily\"]"));
    const std::string markQuery =
        "SELECT coalesce(max(complete_up_to), 'none') FROM archive_marks "
        "JOIN meters USING (meter_id) WHERE serial_number = 7 AND archive = 1";
    auto first = Run({list});
    ASSERT_EQ(first->Wait(), 0) << first->Out() << first->Err();
    ASSERT_EQ(PgQuery(markQuery), "2026-12-15 00:00:00");

    auto back = Run({"mark", "--store", Url(), "--serial", "7", "--archive", "daily", "--to",
                     "2026-12-13 00:00"});
    ASSERT_EQ(back->Wait(), 0) << back->Out() << back->Err();
    EXPECT_EQ(back->Out(), "7 daily: complete up to 2026-12-15 00:00:00 -> 2026-12-13 00:00:00\n");
    EXPECT_EQ(PgQuery(markQuery), "2026-12-13 00:00:00");
    meter.ClearRecord();
    auto second = Run({list});
    ASSERT_EQ(second->Wait(), 0) << second->Out() << second->Err();
    EXPECT_EQ(ArchiveRequests(meter)[0].substr(0, 28), "1:V.A(3;2026-12-13,00:00:00;");
    EXPECT_NE(second->Out().find("daily +0"), std::string::npos) << second->Out();

    auto clear = Run({"mark", list, "--serial", "7", "--archive", "daily", "--clear"});
    ASSERT_EQ(clear->Wait(), 0) << clear->Out() << clear->Err();
    EXPECT_EQ(clear->Out(), "7 daily: complete up to 2026-12-15 00:00:00 -> none\n");
    EXPECT_EQ(PgQuery(markQuery), "none");
    auto unknown = Run({"mark", list, "--serial", "8", "--archive", "daily", "--clear"});
    EXPECT_EQ(unknown->Wait(), 1);
    EXPECT_NE(unknown->Err().find("the store holds no meter 8"), std::string::npos)
        << unknown->Err();
}

}  // namespace
}  // namespace trv4::test
