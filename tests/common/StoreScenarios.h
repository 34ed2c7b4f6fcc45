#pragma once

// What every reading store keeps alike, run against each of them: the changes archive keyed by
// its record number, the complete-up-to marks and the future records a save added.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/StoredReadings.h"
#include "store/CallInStatus.h"
#include "store/ReadingStore.h"

namespace trv4::test {

// One value of an SQL query on the store, as text.
using StoreQuery = std::function<std::string(const std::string& sql)>;

// Two changes with one time and different numbers are two records; read again, still two.
inline void ChangesWithOneTimeAreKeptApartAndOnce(ReadingStore& store) {
    const StoredArchive changes = ChangesAt("2026-12-15,13:00:00", {17, 18});
    const SaveSummary first = store.SaveReading(ReadingOf(42, {changes}));
    EXPECT_EQ(first.newRecords[3], 2);
    const SaveSummary again =
        store.SaveReading(ReadingOf(42, {ChangesAt("2026-12-15,13:00:00", {18, 19})}));
    EXPECT_EQ(again.newRecords[3], 1);  // 18 is kept already

    const StoredArchive kept = store.ArchiveRecords(42, 3, "", "");
    ASSERT_EQ(kept.records.size(), 3u);
    for (std::size_t i = 0; i < kept.records.size(); ++i) {
        EXPECT_EQ(kept.records[i].time, "2026-12-15 13:00:00");
        EXPECT_EQ(kept.records[i].number, 17 + static_cast<long long>(i));
        EXPECT_EQ(kept.records[i].fields.front(), std::to_string(17 + i));
    }
    EXPECT_EQ(kept.records[0].fields, changes.records[0].fields);
    EXPECT_EQ(kept.records[1].fields, changes.records[1].fields);
}

// Each step saves an hourly archive ending at newest; complete gives it completeUpTo (the
// newest record that is not future). The mark moves only forward, only with a complete read.
inline void TheMarkMovesOnlyForwardAndOnlyWithACompleteRead(ReadingStore& store,
                                                            const StoreQuery& query) {
    struct Step {
        const char* what;
        int newestHour;  // hours after 2026-12-15 13:00
        bool complete;
        bool newestIsFuture;
        std::optional<std::string> markAfter;
        int futureAdded;
    };
    const Step steps[] = {
        {"an incomplete first read sets no mark", 0, false, false, std::nullopt, 0},
        {"a complete read sets it", 2, true, false, "2026-12-15 15:00:00", 0},
        {"an incomplete read leaves it", 5, false, false, "2026-12-15 15:00:00", 0},
        {"a complete read of older records does not move it back", 1, true, false,
         "2026-12-15 15:00:00", 0},
        {"a future record is added, the mark stops before it", 9, true, true, "2026-12-15 21:00:00",
         1},
        {"the same future record again is not added again", 9, true, true, "2026-12-15 21:00:00",
         0},
    };
    EXPECT_FALSE(store.CompleteUpTo(7, 0));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        StoredArchive archive = ArchiveOf(0, 4, HourAfter(step.newestHour));
        archive.announced = step.complete ? 4 : 6;
        archive.result = step.complete ? ArchiveResult::Completed : ArchiveResult::Incomplete;
        if (step.newestIsFuture) archive.records.back().future = true;
        if (step.complete) {
            archive.completeUpTo =
                archive.records[archive.records.size() - (step.newestIsFuture ? 2 : 1)].time;
        }
        const SaveSummary summary = store.SaveReading(
            ReadingOf(7, {archive}, step.complete ? RunResult::Completed : RunResult::Incomplete));
        EXPECT_EQ(store.CompleteUpTo(7, 0), step.markAfter);
        ASSERT_EQ(summary.futureAdded[0].size(), static_cast<std::size_t>(step.futureAdded));
        if (step.futureAdded > 0) {
            EXPECT_EQ(summary.futureAdded[0][0], archive.records.back().time);
        }
        for (std::size_t other = 1; other < 4; ++other) {
            EXPECT_TRUE(summary.futureAdded[other].empty());
        }
        const std::string run = std::to_string(summary.runId);
        EXPECT_EQ(query("SELECT result FROM runs WHERE run_id = " + run),
                  step.complete ? "completed" : "incomplete");
        EXPECT_EQ(query("SELECT result || ' ' || announced || ' ' || received "
                        "FROM run_archives WHERE run_id = " +
                        run + " AND archive = 0"),
                  std::string(step.complete ? "completed" : "incomplete") +
                      (step.complete ? " 4 4" : " 6 4"));
    }
    EXPECT_FALSE(store.CompleteUpTo(7, 1));
    EXPECT_FALSE(store.CompleteUpTo(8, 0));
    // An archive whose count is not known keeps NULL.
    const SaveSummary unknown = store.SaveReading(ReadingOf(7, {ArchiveOf(1, 2, HourAfter(0))}));
    EXPECT_EQ(query("SELECT count(*) FROM run_archives WHERE announced IS NULL AND run_id = " +
                    std::to_string(unknown.runId)),
              "1");
}

// Rows a version-3 program left, the same in either store: a dial-up meter's two failed calls
// and their run (then 'port-not-opened'), a network port that did not open, a read run with its
// call and archive, and a call-in service with its meter and a stranger.
inline const char* const kVersionThreeRows = R"sql(
INSERT INTO meters VALUES (1, 42, 2020, ''), (2, 43, 2021, '');
INSERT INTO runs VALUES
    (1, 1, '/dev/ttyUSB0', '2026-12-15 13:00:00', '2026-12-15 13:01:00', 'port-not-opened', 'busy'),
    (2, 2, 'tcp://10.0.0.9:4001', '2026-12-15 13:00:00', '2026-12-15 13:00:01',
     'port-not-opened', 'refused'),
    (3, 1, '/dev/ttyUSB0', '2026-12-15 14:00:00', '2026-12-15 14:03:00', 'completed', '');
INSERT INTO calls VALUES
    (1, 1, '/dev/ttyUSB0', '+79001234567', '2026-12-15 13:00:00.000', NULL,
     '2026-12-15 13:00:20.000', 0, 'busy', 'BUSY'),
    (2, 1, '/dev/ttyUSB0', '+79001234567', '2026-12-15 13:00:30.000', NULL,
     '2026-12-15 13:01:00.000', 0, 'no-answer', 'NO ANSWER'),
    (3, 3, '/dev/ttyUSB0', '+79001234567', '2026-12-15 14:00:00.000', '2026-12-15 14:00:10.000',
     '2026-12-15 14:03:00.000', 170000, 'connected', 'CONNECT 9600');
INSERT INTO run_archives VALUES (3, 0, 'completed', 3, 3);
INSERT INTO call_in_services VALUES ('box', '2026-12-15 12:00:00', NULL, '0.0.0.0:4059', 1, 0,
                                     '2026-12-15 14:05:00');
INSERT INTO call_in_connections VALUES ('box', 42, 'M42', 'idle', '10.0.0.1:5000',
                                        '2026-12-15 14:00:00', '2026-12-15 14:05:00');
INSERT INTO call_in_unknown VALUES ('box', 'unknown', 'NOBODY', '10.0.0.9', '2026-12-15 12:10:00',
                                    '2026-12-15 12:20:00', 3, '2026-12-15 14:05:00');
)sql";

// What version 4 made of kVersionThreeRows, opened through status: the failed call's run told as
// one, the rest as it was; the refusals kept among the strangers, a text of no set refused.
inline void VersionThreeRowsAreUpgraded(CallInStatusStore&& status, const StoreQuery& query) {
    CallInStatusUpdate update;
    update.service.service = "box";
    update.service.updated = std::chrono::system_clock::now();
    for (const StrangerKind kind : {StrangerKind::OutsideAllow, StrangerKind::NotAllowed,
                                    StrangerKind::TlsRefused, StrangerKind::ProxyRefused}) {
        StrangerRow row;
        row.kind = kind;
        row.identifier = RowOf(kStrangerKinds, kind).keepsIdentifier ? "M8" : "";
        row.address = "10.0.0.7";
        row.firstSeen = row.lastSeen = update.service.updated;
        row.attempts = 1;
        update.strangers.push_back(row);
    }
    status.Write(update);
    const CallInStatusReport report = status.Read(std::nullopt);
    EXPECT_EQ(report.strangers.size(), 5u);
    ASSERT_EQ(report.meters.size(), 1u);
    EXPECT_EQ(report.meters[0].state, CallInState::Idle);
    EXPECT_EQ(report.meters[0].lastResult, "completed");

    EXPECT_EQ(query("SELECT max(version) FROM schema_version"), "4");
    const struct {
        const char* sql;
        const char* kept;
    } cases[] = {
        {"SELECT result FROM runs WHERE run_id = 1", "call-failed"},
        {"SELECT result FROM runs WHERE run_id = 2", "port-not-opened"},
        {"SELECT result FROM runs WHERE run_id = 3", "completed"},
        {"SELECT failure_text FROM runs WHERE run_id = 1", "busy"},
        {"SELECT count(*) FROM calls", "3"},
        {"SELECT result FROM calls WHERE call_id = 2", "no-answer"},
        {"SELECT modem_reply FROM calls WHERE call_id = 3", "CONNECT 9600"},
        {"SELECT result FROM run_archives WHERE run_id = 3", "completed"},
        {"SELECT attempts FROM call_in_unknown WHERE kind = 'unknown'", "3"},
        {"SELECT identifier FROM call_in_unknown WHERE kind = 'not-allowed'", "M8"},
        {"SELECT count(*) FROM call_in_unknown WHERE kind IN ('outside-allow', 'tls-refused', "
         "'proxy-refused') AND identifier = ''",
         "3"},
        {"SELECT last_result FROM call_in_status", "completed"},
    };
    for (const auto& c : cases) EXPECT_EQ(query(c.sql), c.kept) << c.sql;
}

// A dial-up meter's run with a call of every result, the last one connected: all kept with the
// run, in order, with their times to the millisecond; a run without calls has none.
inline void EveryCallOfARunIsKeptWithItsRun(ReadingStore& store, const StoreQuery& query) {
    using std::chrono::milliseconds;
    MeterReading reading = ReadingOf(42, {ArchiveOf(0, 3, "2026-12-15,13:00:00")});
    const auto placed = reading.started + milliseconds(123);
    std::vector<CallOutcome> results;
    for (auto row = kCallOutcomes.rbegin(); row != kCallOutcomes.rend(); ++row)
        results.push_back(row->value);  // connected last
    for (std::size_t i = 0; i < results.size(); ++i) {
        StoredCall call;
        call.modem = i % 2 == 0 ? "/dev/ttyUSB0" : "/dev/ttyUSB1";
        call.number = "+79001234567";
        call.result = results[i];
        call.modemReply = results[i] == CallOutcome::CmeError ? "+CME ERROR: 10" : "";
        call.placed = placed + milliseconds(20'000 * static_cast<int>(i));
        call.ended = call.placed + milliseconds(10'250);
        if (results[i] == CallOutcome::Connected || results[i] == CallOutcome::CarrierLost) {
            call.connected = call.placed + milliseconds(10'000);
            call.lengthMs = 250;
            call.modemReply = "CONNECT 9600";
        }
        reading.calls.push_back(call);
    }
    const SaveSummary saved = store.SaveReading(reading);
    const std::string run = std::to_string(saved.runId);
    EXPECT_EQ(query("SELECT count(*) FROM calls WHERE run_id = " + run),
              std::to_string(results.size()));
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(std::string(StoredTextOf(kCallOutcomes, results[i])));
        const std::string nth = " ORDER BY call_id LIMIT 1 OFFSET " + std::to_string(i);
        EXPECT_EQ(query("SELECT result FROM calls" + nth),
                  std::string(StoredTextOf(kCallOutcomes, results[i])));
        EXPECT_EQ(query("SELECT modem || ' ' || number || ' ' || length_ms || ' [' || "
                        "modem_reply || ']' FROM calls" +
                        nth),
                  reading.calls[i].modem + " +79001234567 " +
                      std::to_string(reading.calls[i].lengthMs) + " [" +
                      reading.calls[i].modemReply + "]");
        EXPECT_EQ(query("SELECT CAST(connected IS NULL AS integer) FROM calls" + nth),
                  reading.calls[i].connected ? "0" : "1");
    }
    EXPECT_EQ(query("SELECT CAST(placed AS text) FROM calls ORDER BY call_id LIMIT 1"),
              "2026-12-11 14:40:00.123");
    EXPECT_EQ(query("SELECT CAST(ended AS text) FROM calls ORDER BY call_id LIMIT 1"),
              "2026-12-11 14:40:10.373");
    EXPECT_EQ(query("SELECT CAST(connected AS text) FROM calls ORDER BY call_id DESC LIMIT 1"),
              "2026-12-11 14:43:50.123");

    const SaveSummary cabled = store.SaveReading(ReadingOf(43, {}));
    EXPECT_EQ(query("SELECT count(*) FROM calls WHERE run_id = " + std::to_string(cabled.runId)),
              "0");
}

}  // namespace trv4::test
