/*
 * Follows a reading from the store to MQTT: a store saves it, a queue opened on the same database
 * offers it as a pending run, and the publisher, or a callback standing in for it, takes the run
 * and returns how far it got. The outcome is checked in what the publisher reports, what a
 * subscriber receives and which rows remain in publish_pending. The queue is opened before the
 * first reading is saved in each test, since opening it sets up publishing. The tests share one
 * PostgreSQL server but get a database each, and several repeat their steps on a SQLite file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/MosquittoBroker.h"
#include "common/MqttSubscriber.h"
#include "common/PostgresServer.h"
#include "common/StoredReadings.h"
#include "common/TempFolder.h"
#include "pgstore/OpenStore.h"
#include "pgstore/PostgresPublishQueue.h"
#include "pgstore/PostgresStore.h"
#include "publish/ReadingMessages.h"
#include "publish/ReadingPublisher.h"
#include "publish/SqlitePublishQueue.h"
#include "store/SqliteDatabase.h"

namespace trv4 {
namespace {

using Json = nlohmann::json;
using test::ArchiveOf;
using test::HourAfter;
using test::MosquittoBroker;
using test::MqttSubscriber;
using test::PostgresServer;
using test::ReadingOf;

// The third argument becomes the first part of each topic, so meter 42 publishes under trv4/42/,
// which the subscriptions to "trv4/#" catch.
MqttSettings SettingsFor(const MosquittoBroker& broker) {
    return ParseMqttSettings(broker.Url(), "", "trv4", [](const char*) { return std::string(); });
}

// How often each (topic, record time or run) came.
std::map<std::string, int> Counts(const std::vector<test::ReceivedMessage>& messages) {
    std::map<std::string, int> counts;
    for (const auto& message : messages) {
        const Json json = Json::parse(message.payload);
        // A record gives a key like "trv4/42/hourly 2026-12-15 14:00:00", a message without "time"
        // one like "trv4/42/status 1" from its run. Two changes of one time would share a key, so
        // this suits only readings whose records differ in time within an archive.
        counts[message.topic + " " +
               (json.contains("time") ? json["time"].get<std::string>()
                                      : std::to_string(json["run"].get<long long>()))]++;
    }
    return counts;
}

class PublishingTest : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so the server is held in a static
    // pointer that outlives them.
    static void SetUpTestSuite() { server_ = new PostgresServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // A new database for each test lets the checks count whole tables without rows from another
    // test. libpq reads PGPASSWORD when a connection string carries no password.
    void SetUp() override {
        ::setenv("PGPASSWORD", PostgresServer::kAdminPassword, 1);
        database_ = server_->CreateDatabase();
    }
    std::string Url() const { return server_->Url(database_); }
    std::string Query(const std::string& sql) const { return server_->Query(sql, database_); }

    static PostgresServer* server_;
    std::string database_;
};

PostgresServer* PublishingTest::server_ = nullptr;

TEST_F(PublishingTest, ASubscriberGetsTheCurrentValuesEachNewRecordAndTheResultAsJson) {
    MosquittoBroker broker;
    // Subscribed before anything is published: the broker does not keep the record messages for
    // later subscribers, so one that came after them would miss them.
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    PostgresStore store(Url());
    PostgresPublishQueue queue(Url());
    ReadingPublisher publisher(SettingsFor(broker));

    const SaveSummary first = store.SaveReading(ReadingOf(42, {ArchiveOf(0, 3, HourAfter(0))}));
    const PublishOutcome outcome = publisher.PublishPending(queue);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(outcome.problems.empty()) << outcome.problems.front();
    // One message with the current values, three records and one status.
    EXPECT_EQ(outcome.published, 5);
    const auto messages = subscriber.WaitFor(5);
    // ASSERT rather than EXPECT, because the lines below index up to messages[4].
    ASSERT_EQ(messages.size(), 5u);

    EXPECT_EQ(messages[0].topic, "trv4/42/current");
    const Json current = Json::parse(messages[0].payload);
    EXPECT_EQ(current["serial"], 42);
    EXPECT_EQ(current["label"], "котельная");
    EXPECT_EQ(current["run"], first.runId);
    EXPECT_EQ(current["read_at"], "2026-12-11T14:40:03Z");
    ASSERT_EQ(current["values"].size(), 3u);
    EXPECT_EQ(current["values"][0],
              Json::parse(R"({"caption":"Давление","text":"101.32","value":101.32})"));
    EXPECT_TRUE(current["values"][2]["value"].is_null());  // "ERROR"

    // Built again with the arguments used for the saved reading, so the records sent can be
    // compared with it one by one.
    const StoredArchive archive = ArchiveOf(0, 3, HourAfter(0));
    for (std::size_t i = 0; i < 3; ++i) {
        // Message 0 holds the current values, so record i is message i + 1.
        const auto& message = messages[1 + i];
        EXPECT_EQ(message.topic, "trv4/42/hourly");
        EXPECT_FALSE(message.retained);
        EXPECT_EQ(message.qos, 1);
        const Json record = Json::parse(message.payload);
        EXPECT_EQ(record["archive"], "hourly");
        EXPECT_EQ(record["time"], archive.records[i].time);
        ASSERT_EQ(record["fields"].size(), archive.records[i].fields.size());
        EXPECT_EQ(record["fields"][0]["name"], archive.names[0]);
        EXPECT_EQ(record["fields"][0]["unit"], archive.units[0]);
        EXPECT_EQ(record["fields"][6]["text"], archive.records[i].fields[6]);
        EXPECT_EQ(record["abnormal"].size(), archive.records[i].abnormal.size());
    }

    EXPECT_EQ(messages[4].topic, "trv4/42/status");
    const Json status = Json::parse(messages[4].payload);
    EXPECT_EQ(status["result"], "completed");
    EXPECT_EQ(status["new_records"], Json::parse(R"({"hourly":3})"));
    EXPECT_FALSE(status.contains("failure"));
    {
        // The current values and the result are kept by the broker for who comes later.
        MqttSubscriber later(broker.Port(), "trv4/#");
        // Of the five messages sent, the three records are not retained, which leaves the current
        // values and the status.
        const auto retained = later.WaitFor(2);
        ASSERT_EQ(retained.size(), 2u);
        // A broker sets the retain flag on messages it sends because of a new subscription, so
        // this shows they came from its kept copies.
        for (const auto& message : retained) EXPECT_TRUE(message.retained) << message.topic;
        EXPECT_EQ(retained[0].payload, messages[0].payload);
        EXPECT_EQ(retained[1].payload, messages[4].payload);
    }

    // The next reading repeats the newest record: only what is new goes out. A failed reading
    // says why.
    store.SaveReading(ReadingOf(42, {ArchiveOf(0, 3, HourAfter(2))}));
    store.SaveReading(ReadingOf(42, {}, RunResult::Failed));
    // The first of these readings overlaps the stored records by one, so it adds two: current, two
    // records and status make 4. The failed one has no archives and gives current and status, 2.
    EXPECT_EQ(publisher.PublishPending(queue).published, 4 + 2);
    const auto more = subscriber.WaitFor(11);
    ASSERT_EQ(more.size(), 11u);
    // Messages 0 to 4 belong to the first reading and 5 is the second one's current values, so its
    // new records are 6 and 7. Its status is 8, and the failed reading follows as 9 and 10.
    EXPECT_EQ(Json::parse(more[6].payload)["time"], "2026-12-15 14:00:00");
    EXPECT_EQ(Json::parse(more[7].payload)["time"], "2026-12-15 15:00:00");
    const Json failed = Json::parse(more[10].payload);
    EXPECT_EQ(failed["result"], "failed");
    EXPECT_EQ(failed["failure"], "Нет ответа от счётчика!");
    // A run leaves publish_pending once its last message has gone out.
    EXPECT_EQ(Query("SELECT count(*) FROM publish_pending"), "0");
}

// Readings are stored first; with the broker down nothing is published and nothing lost, and the
// next run publishes what was missed, once. The same with either store.
void BrokerDownDuringAPoll(const std::string& storeName,
                           const std::function<std::string(const std::string&)>& query) {
    MosquittoBroker broker;
    const auto store = OpenReadingStore(storeName);
    {
        const auto queue = OpenPublishQueue(storeName);
        ReadingPublisher publisher(SettingsFor(broker), std::chrono::seconds(2),
                                   std::chrono::milliseconds(0));
        // A first round with the broker up, so that the publisher has already worked once when the
        // broker goes away. Two records give 2 + 2 = 4 messages.
        store->SaveReading(ReadingOf(1, {ArchiveOf(0, 2, HourAfter(0))}));
        EXPECT_EQ(publisher.PublishPending(*queue).published, 4);
        broker.Stop();
        for (int serial : {2, 3, 4}) {
            store->SaveReading(ReadingOf(serial, {ArchiveOf(0, 4, HourAfter(0))}));
            const PublishOutcome outcome = publisher.PublishPending(*queue);
            EXPECT_EQ(outcome.published, 0);
            // The queue grows from one waiting run to three over the loop, yet each round reports
            // the dead broker once, not once for each run.
            ASSERT_EQ(outcome.problems.size(), 1u);
            EXPECT_NE(outcome.problems[0].find("MQTT broker " + broker.Url()), std::string::npos)
                << outcome.problems[0];
            EXPECT_NE(outcome.problems[0].find("will be published later"), std::string::npos);
        }
    }
    // Two records from meter 1 and four from each of the three others: 2 + 3 * 4 = 14.
    EXPECT_EQ(query("SELECT count(*) FROM archive_records"), "14");
    // One row stands for a whole run, not for a message. Meter 1's run was sent before the stop
    // and has none.
    EXPECT_EQ(query("SELECT count(*) FROM publish_pending"), "3");

    broker.Start();
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    // A new queue and a new publisher carry nothing over in memory, so what they send must come
    // from the database.
    const auto queue = OpenPublishQueue(storeName);
    ReadingPublisher nextRun(SettingsFor(broker));
    // Three runs, each with current values, four records and a status.
    EXPECT_EQ(nextRun.PublishPending(*queue).published, 3 * 6);
    EXPECT_EQ(nextRun.PublishPending(*queue).published, 0);
    subscriber.WaitFor(3 * 6);
    // Leaves time for an unwanted extra message to arrive. The counts are then taken from
    // Messages(), which includes late ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto counts = Counts(subscriber.Messages());
    // A message of meter 1 would add a key here, so this also requires that its run is not sent
    // again.
    EXPECT_EQ(counts.size(), 3u * 6u);
    for (const auto& [key, count] : counts) EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(query("SELECT count(*) FROM publish_pending"), "0");
}

TEST_F(PublishingTest, ABrokerDownDuringAPollLosesNothingAndTheNextRunPublishesItOnce) {
    BrokerDownDuringAPoll(Url(), [&](const std::string& sql) { return Query(sql); });
}

TEST_F(PublishingTest, TheSqliteStoreKeepsItsQueueTheSameWay) {
    test::TempFolder folder;
    const std::string file = (folder.path() / "readings.sqlite").string();
    BrokerDownDuringAPoll(file, [&](const std::string& sql) {
        SqliteDatabase db(file, 1000);
        SqliteStatement statement(db, sql);
        return statement.Step() ? statement.Text(0) : std::string("<none>");
    });
}

// What a queue hands over is the run as kept: its result, each archive read with how it ended
// (one with nothing new too), and each record it added, two changes of one time as two.
void TheQueueGivesBackTheRunAsKept(const std::string& storeName) {
    const auto queue = OpenPublishQueue(storeName);
    const auto store = OpenReadingStore(storeName);
    StoredArchive hourly = ArchiveOf(0, 3, HourAfter(0));
    // Three records kept out of five announced, so the queue has to hand back both numbers and the
    // result as they were saved.
    hourly.result = ArchiveResult::Incomplete;
    hourly.announced = 5;
    StoredArchive daily;  // nothing in the period asked
    daily.archive = 1;
    daily.announced = 0;
    // Both changes carry the same time and differ by number, so a queue that told records apart by
    // time alone would lose one.
    const StoredArchive changes = test::ChangesAt(HourAfter(0), {31, 32});
    store->SaveReading(ReadingOf(9, {hourly, daily, changes}, RunResult::Incomplete));

    std::vector<PendingRun> offered;
    queue->PublishPending([&](const PendingRun& run, const PublishQueue::KeepClaim&) {
        // Copied, because the run is looked at after the round has ended.
        offered.push_back(run);
        // Progress is the number of messages done and whether the run is finished. Reporting it
        // finished takes it off the queue, so it is offered once.
        return PublishQueue::Progress{static_cast<int>(ReadingMessages(run, "trv4").size()), true};
    });
    ASSERT_EQ(offered.size(), 1u);
    const MeterReading& kept = offered[0].reading;
    EXPECT_EQ(kept.result, RunResult::Incomplete);
    ASSERT_EQ(kept.archives.size(), 3u);
    EXPECT_EQ(kept.archives[0].result, ArchiveResult::Incomplete);
    EXPECT_EQ(kept.archives[0].announced, 5);
    EXPECT_EQ(kept.archives[0].records.size(), 3u);
    EXPECT_EQ(kept.archives[1].archive, 1);
    EXPECT_EQ(kept.archives[1].result, ArchiveResult::Completed);
    EXPECT_EQ(kept.archives[1].announced, 0);
    EXPECT_TRUE(kept.archives[1].records.empty());
    ASSERT_EQ(kept.archives[2].records.size(), 2u);
    EXPECT_EQ(kept.archives[2].records[0].number, 31);
    EXPECT_EQ(kept.archives[2].records[1].number, 32);
    EXPECT_EQ(kept.archives[2].records[1].fields, changes.records[1].fields);
    EXPECT_EQ(kept.archives[2].names, changes.names);

    const auto messages = ReadingMessages(offered[0], "trv4");
    // Current values, three hourly records, two changes and the status. The daily archive added
    // nothing and gets no message, which puts the changes at 4 and 5.
    ASSERT_EQ(messages.size(), 1u + 3u + 2u + 1u);
    EXPECT_EQ(messages[4].topic, "trv4/9/changes");
    EXPECT_EQ(messages[5].topic, "trv4/9/changes");
    EXPECT_EQ(Json::parse(messages[4].payload)["time"], Json::parse(messages[5].payload)["time"]);
    EXPECT_NE(Json::parse(messages[4].payload)["fields"],
              Json::parse(messages[5].payload)["fields"]);
    const Json status = Json::parse(messages.back().payload);
    EXPECT_EQ(status["result"], "incomplete");
    // The daily archive is left out of the counts rather than listed with 0.
    EXPECT_EQ(status["new_records"], Json::parse(R"({"hourly":3,"changes":2})"));
}

TEST_F(PublishingTest, TheQueueGivesBackTheRunAsKeptFromEitherStore) {
    test::TempFolder folder;
    for (const std::string& storeName : {Url(), (folder.path() / "readings.sqlite").string()}) {
        SCOPED_TRACE(storeName);
        TheQueueGivesBackTheRunAsKept(storeName);
    }
}

// The broker goes away in the middle of a run's messages: the run continues from the first
// message not acknowledged.
TEST_F(PublishingTest, ABrokerThatClosesMidRunIsContinuedWhereItStopped) {
    MosquittoBroker broker;
    PostgresStore store(Url());
    { PostgresPublishQueue publishingSetUp(Url()); }
    // 1500 records make 1502 messages with the current values and the status, enough for the
    // broker to stop while they are still going out.
    store.SaveReading(ReadingOf(5, {ArchiveOf(0, 1500, HourAfter(0))}));
    // A subscriber of its own for each life of the broker (libmosquitto's would reconnect).
    auto before = std::make_unique<MqttSubscriber>(broker.Port(), "trv4/#");
    int publishedBefore = 0;
    {
        PostgresPublishQueue queue(Url());
        ReadingPublisher publisher(SettingsFor(broker));
        // PublishPending keeps this thread busy until the round ends, so another one has to stop
        // the broker, once 200 messages have reached the subscriber.
        std::thread stopper([&] {
            before->WaitFor(200, std::chrono::seconds(30));
            broker.Stop();
        });
        const PublishOutcome outcome = publisher.PublishPending(queue);
        // Joined before the first ASSERT, which may return from the test: destroying a thread that
        // is still joinable ends the program.
        stopper.join();
        publishedBefore = outcome.published;
        ASSERT_EQ(outcome.problems.size(), 1u);
        EXPECT_GE(outcome.published, 200);
        EXPECT_LT(outcome.published, 1502);
    }
    // What the broker acknowledged is marked published: messages 0 (current) to done - 1.
    const int done = std::stoi(Query("SELECT messages_done FROM publish_pending"));
    // The count in the database must match what the publisher reported, as the next run knows
    // nothing else about where to go on.
    EXPECT_EQ(done, publishedBefore);
    EXPECT_GE(done, 200);
    before.reset();

    broker.Start();
    MqttSubscriber after(broker.Port(), "trv4/#");
    PostgresPublishQueue queue(Url());
    ReadingPublisher nextRun(SettingsFor(broker));
    EXPECT_EQ(nextRun.PublishPending(queue).published, 1502 - done);
    const auto rest = after.WaitFor(static_cast<std::size_t>(1502 - done));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(after.Messages().size(), static_cast<std::size_t>(1502 - done));
    // It goes on with the first record not acknowledged (message done is record done - 1).
    const StoredArchive archive = ArchiveOf(0, 1500, HourAfter(0));
    EXPECT_EQ(rest.front().topic, "trv4/5/hourly");
    // With done = 200, messages 0 to 199 were acknowledged. Message 200 comes next, and that is
    // records[199], since message 0 was the current values.
    EXPECT_EQ(Json::parse(rest.front().payload)["time"],
              archive.records[static_cast<std::size_t>(done - 1)].time);
    EXPECT_EQ(rest.back().topic, "trv4/5/status");
    for (const auto& [key, count] : Counts(rest)) EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(Query("SELECT count(*) FROM publish_pending"), "0");
}

TEST_F(PublishingTest, AMessageOverTheBrokersLimitIsLeftOutAndTheRestGoesOn) {
    MosquittoBroker broker(test::MosquittoOptions::PacketLimit(600));
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    PostgresStore store(Url());
    PostgresPublishQueue queue(Url());
    ReadingPublisher publisher(SettingsFor(broker));
    store.SaveReading(ReadingOf(42, {ArchiveOf(0, 2, HourAfter(0))}));
    const PublishOutcome outcome = publisher.PublishPending(queue);
    EXPECT_EQ(outcome.published, 2);  // current and status; each record is larger than 600 bytes
    // One problem for each record left out, where a dead broker gives one for the round.
    ASSERT_EQ(outcome.problems.size(), 2u);
    EXPECT_NE(outcome.problems[0].find("trv4/42/hourly"), std::string::npos) << outcome.problems[0];
    EXPECT_NE(outcome.problems[0].find("larger than the broker takes; the message is left out"),
              std::string::npos)
        << outcome.problems[0];
    EXPECT_EQ(subscriber.WaitFor(2).size(), 2u);
    // A message left out counts as dealt with, so the run does not stay in the queue because of
    // it. Its records remain in the store.
    EXPECT_EQ(Query("SELECT count(*) FROM publish_pending"), "0");
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), "2");
}

// Two boxes publish from one store at once: each run goes out from one of them only.
TEST_F(PublishingTest, TwoBoxesPublishingFromOneStoreSendEachMessageOnce) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.Port(), "trv4/#");
    {
        PostgresStore store(Url());
        PostgresPublishQueue queue(Url());  // publishing set up before the readings come
        for (int serial = 1; serial <= 20; ++serial) {
            store.SaveReading(ReadingOf(serial, {ArchiveOf(0, 5, HourAfter(0))}));
        }
    }
    // Each thread writes only its own element, and both are read after the joins, so no lock is
    // needed.
    std::vector<int> published(2);
    std::vector<std::thread> boxes;
    for (std::size_t i = 0; i < 2; ++i) {
        // The index is captured by value, because the loop changes it while the thread may still
        // be starting.
        boxes.emplace_back([&, i] {
            PostgresPublishQueue queue(Url());
            ReadingPublisher publisher(SettingsFor(broker));
            published[i] = publisher.PublishPending(queue).published;
        });
    }
    for (auto& box : boxes) box.join();
    // Only the sum is fixed: 20 runs of 7 messages (current, five records, status). How the boxes
    // share them depends on timing.
    EXPECT_EQ(published[0] + published[1], 20 * 7);
    subscriber.WaitFor(20 * 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto counts = Counts(subscriber.Messages());
    EXPECT_EQ(counts.size(), 20u * 7u);
    for (const auto& [key, count] : counts) EXPECT_EQ(count, 1) << key;
}

// A box whose claim expired (it was thought dead) while another took the run over: its late
// progress must neither free the run nor mark it, or a third round would publish it again.
TEST_F(PublishingTest, AnExpiredClaimIsNotWrittenBackOverTheBoxThatTookTheRunOver) {
    test::TempFolder folder;
    const std::string file = (folder.path() / "readings.sqlite").string();
    struct Store {
        std::string name;
        // Opens a queue whose claims count as expired after the given time.
        std::function<std::unique_ptr<PublishQueue>(std::chrono::seconds)> open;
        std::function<std::string(const std::string&)> query;
    };
    const std::vector<Store> stores{
        {Url(),
         [&](std::chrono::seconds lifetime) -> std::unique_ptr<PublishQueue> {
             return std::make_unique<PostgresPublishQueue>(Url(), lifetime);
         },
         [&](const std::string& sql) { return Query(sql); }},
        {file,
         [&](std::chrono::seconds lifetime) -> std::unique_ptr<PublishQueue> {
             return std::make_unique<SqlitePublishQueue>(file, lifetime);
         },
         [&](const std::string& sql) {
             SqliteDatabase db(file, 1000);
             SqliteStatement statement(db, sql);
             return statement.Step() ? statement.Text(0) : std::string("<none>");
         }}};
    using Progress = PublishQueue::Progress;
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        const auto slow = store.open(std::chrono::seconds(0));   // renews at each ask
        const auto taker = store.open(std::chrono::seconds(0));  // takes any claim a second old
        const auto third = store.open(PublishQueue::kClaimLifetime);
        OpenReadingStore(store.name)->SaveReading(ReadingOf(9, {ArchiveOf(0, 4, HourAfter(0))}));

        // The two promises fix the order: slow claims the run, taker takes it over, slow writes
        // back its late progress, and only then does third ask for work.
        std::promise<void> takenOver, slowWroteBack;
        int thirdOffers = 0;
        bool takerKeptIt = false;
        std::thread takerBox;
        slow->PublishPending([&](const PendingRun& run, const PublishQueue::KeepClaim&) {
            EXPECT_EQ(run.messagesDone, 0);
            // Lets slow's claim grow old enough for taker to take it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            // On a thread of its own, because taker must still hold the run while slow's callback
            // returns and its progress is written.
            takerBox = std::thread([&] {
                taker->PublishPending([&](const PendingRun&, const PublishQueue::KeepClaim& keep) {
                    takenOver.set_value();
                    slowWroteBack.get_future().wait();
                    // Asks while taker holds the run. Had slow's write freed it, third would be
                    // offered it here.
                    third->PublishPending([&](const PendingRun&, const PublishQueue::KeepClaim&) {
                        ++thirdOffers;
                        return Progress{6, true};
                    });
                    takerKeptIt = keep();
                    return Progress{6, true};
                });
            });
            takenOver.get_future().wait();
            return Progress{3, false};  // the broker went away after three messages
        });
        // slow's PublishPending has returned by now, so its late progress has already been
        // handled.
        slowWroteBack.set_value();
        // The join also makes thirdOffers and takerKeptIt, written on the other thread, fit to
        // read here.
        takerBox.join();
        EXPECT_EQ(thirdOffers, 0);
        EXPECT_TRUE(takerKeptIt);
        EXPECT_EQ(store.query("SELECT count(*) FROM publish_pending"), "0");

        // The taken-over box is told when it asks to keep the claim, and its late "finished"
        // does not drop what the other box has not sent yet.
        OpenReadingStore(store.name)->SaveReading(ReadingOf(9, {}, RunResult::Failed));
        bool slowKeptIt = true;
        slow->PublishPending([&](const PendingRun&, const PublishQueue::KeepClaim& keep) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            // No second thread this time: taker's whole round fits inside slow's callback, and it
            // ends with one of the run's two messages sent.
            taker->PublishPending([&](const PendingRun&, const PublishQueue::KeepClaim&) {
                return Progress{1, false};
            });
            slowKeptIt = keep();
            return Progress{2, true};
        });
        EXPECT_FALSE(slowKeptIt);
        // The row still exists and holds taker's 1. Had slow's Progress{2, true} been accepted,
        // the run would be gone with its status unsent.
        EXPECT_EQ(store.query("SELECT messages_done FROM publish_pending"), "1");
    }
}

}  // namespace
}  // namespace trv4
