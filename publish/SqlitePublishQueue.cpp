/*
 * Keeps the publishing queue in a table of the store's own SQLite file. PublishPending repeats one
 * cycle: claim the lowest free run id in a short transaction, load the run, hand it to the
 * callback with no transaction open, then delete the row or write back the progress in a second
 * transaction. The claim text made in the constructor ties these steps together: each write after
 * the claiming one names it, so a run taken over by another program is left alone.
 */
#include "publish/SqlitePublishQueue.h"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "store/RecordRows.h"
#include "store/SqliteStore.h"

namespace trv4 {
namespace {

constexpr int kBusyTimeoutMs = 60'000;

// A new row relies on the defaults: no messages done and a NULL claim, which makes the run free at
// once. IF NOT EXISTS lets every later opening run the same script without touching the rows
// already queued.
const char* const kQueueTables = R"sql(
CREATE TABLE IF NOT EXISTS publish_pending (
    run_id        INTEGER PRIMARY KEY REFERENCES runs (run_id),
    messages_done INTEGER NOT NULL DEFAULT 0,
    claim         TEXT,
    claimed_at    INTEGER
);
CREATE TRIGGER IF NOT EXISTS runs_queue_for_publishing AFTER INSERT ON runs
BEGIN
    INSERT INTO publish_pending (run_id) VALUES (new.run_id);
END;
)sql";

// The queue's trigger is on the store's runs table: the store makes its schema first.
const std::string& WithStoreSchema(const std::string& path) {
    // Opened only for its effect on the file and closed on return. Handing the path back lets the
    // constructor do this inside the initializer of db_, before its own connection opens.
    SqliteStore store(path);
    return path;
}

}  // namespace

SqlitePublishQueue::SqlitePublishQueue(const std::string& path, std::chrono::seconds claimLifetime)
    : db_(WithStoreSchema(path), kBusyTimeoutMs), claimLifetime_(claimLifetime) {
    db_.Execute("PRAGMA foreign_keys = ON");
    SqliteTransaction transaction(db_);
    db_.Execute(kQueueTables);
    transaction.Commit();
    std::random_device random;
    // The process id alone could come round again after a restart, or be shared by two queues in
    // one process; the random part keeps their claims apart.
    claim_ = std::to_string(::getpid()) + "-" + std::to_string(random());
}

void SqlitePublishQueue::PublishPending(const Publish& publish) {
    // Run ids handed out in this round. Meeting one again ends the round, so the loop cannot
    // circle on a single run.
    std::set<long long> offered;
    for (;;) {
        long long runId = 0;
        int messagesDone = 0;
        {
            // Choosing and marking share one transaction; done separately, two programs could
            // choose the same run. The early returns below leave without a commit, having written
            // nothing.
            SqliteTransaction transaction(db_);
            // With a lifetime of 600 s, a claim set at second 1000 still holds at 1600 and is free
            // from 1601. The time is the database's unixepoch(), since a steady clock's values
            // could not be stored for other programs to compare.
            SqliteStatement next(db_,
                                 "SELECT run_id, messages_done FROM publish_pending "
                                 "WHERE claim IS NULL OR claimed_at < unixepoch() - ? "
                                 "ORDER BY run_id LIMIT 1");
            next.Bind(1, static_cast<long long>(claimLifetime_.count()));
            if (!next.Step()) return;
            runId = next.Integer(0);
            messagesDone = static_cast<int>(next.Integer(1));
            // The statement still stands on its row; resetting it ends the read before the
            // transaction commits.
            next.Reset();
            if (!offered.insert(runId).second) return;
            SqliteStatement claim(db_,
                                  "UPDATE publish_pending SET claim = ?, claimed_at = unixepoch() "
                                  "WHERE run_id = ?");
            claim.Bind(1, claim_).Bind(2, runId).Run();
            transaction.Commit();
        }
        // The claim is committed by now. If loading or publishing throws, it stays on the row, and
        // the run is offered again only after the claim has expired.
        const PendingRun run = LoadRun(runId, messagesDone);
        auto renewed = std::chrono::steady_clock::now();
        const Progress progress = publish(run, [&] { return KeepClaim(runId, renewed); });
        SqliteTransaction transaction(db_);
        if (progress.finished) {
            SqliteStatement done(db_, "DELETE FROM publish_pending WHERE run_id = ? AND claim = ?");
            done.Bind(1, runId).Bind(2, claim_).Run();
        } else {
            // Clearing the claim frees the run for the next round of any program without waiting
            // for expiry. If 3 of 10 messages went out, 3 is stored and the next publisher starts
            // from there.
            SqliteStatement update(db_,
                                   "UPDATE publish_pending SET messages_done = ?, claim = NULL, "
                                   "claimed_at = NULL WHERE run_id = ? AND claim = ?");
            update.Bind(1, static_cast<long long>(progress.messagesDone))
                .Bind(2, runId)
                .Bind(3, claim_)
                .Run();
        }
        // No row changed means the claim on the run was no longer this queue's, so neither the
        // delete nor the progress took effect.
        const bool stillOurs = db_.Changes() > 0;
        transaction.Commit();
        // A claim lost meanwhile: another program took the run over and goes on with it.
        if (!progress.finished || !stillOurs) return;
    }
}

bool SqlitePublishQueue::KeepClaim(long long runId,
                                   std::chrono::steady_clock::time_point& renewed) {
    const auto now = std::chrono::steady_clock::now();
    // With 600 s the database is asked again only after 150 s, leaving about three quarters of the
    // lifetime for the next message. Until then the answer is true without a look at the row, so a
    // lost claim shows at the next renewal.
    if (now - renewed < claimLifetime_ / 4) return true;
    SqliteTransaction transaction(db_);
    SqliteStatement renew(db_,
                          "UPDATE publish_pending SET claimed_at = unixepoch() "
                          "WHERE run_id = ? AND claim = ?");
    renew.Bind(1, runId).Bind(2, claim_).Run();
    const bool stillOurs = db_.Changes() > 0;
    transaction.Commit();
    renewed = now;
    return stillOurs;
}

PendingRun SqlitePublishQueue::LoadRun(long long runId, int messagesDone) {
    PendingRun run;
    run.runId = runId;
    run.messagesDone = messagesDone;
    MeterReading& reading = run.reading;
    SqliteStatement head(db_,
                         "SELECT m.serial_number, m.year, m.label, r.port, "
                         "       unixepoch(r.started), unixepoch(r.ended), r.result, "
                         "       r.failure_text, r.meter_id "
                         "FROM runs AS r JOIN meters AS m USING (meter_id) WHERE r.run_id = ?");
    head.Bind(1, runId);
    if (!head.Step()) db_.Fail("the run to publish is gone");
    reading.meter.serialNumber = static_cast<int>(head.Integer(0));
    reading.meter.year = static_cast<int>(head.Integer(1));
    reading.meter.label = head.Text(2);
    reading.port = head.Text(3);
    reading.started = std::chrono::system_clock::time_point(std::chrono::seconds(head.Integer(4)));
    reading.ended = std::chrono::system_clock::time_point(std::chrono::seconds(head.Integer(5)));
    // A stored word this program does not know is taken as a failed run instead of stopping the
    // queue.
    reading.result = ValueOfStored(kRunResults, head.Text(6)).value_or(RunResult::Failed);
    reading.failureText = head.Text(7);
    const long long meterId = head.Integer(8);

    SqliteStatement current(
        db_, "SELECT caption, text FROM current_values WHERE run_id = ? ORDER BY position");
    current.Bind(1, runId);
    while (current.Step()) reading.current.push_back({current.Text(0), current.Text(1)});

    // Prepared once and bound again for each archive. The columns are kept per meter and archive,
    // not per run.
    SqliteStatement columns(db_,
                            "SELECT name, unit FROM archive_columns WHERE meter_id = ? AND "
                            "archive = ? ORDER BY position");
    // Finds the archive in the reading or adds it with its column names. The reference points into
    // a vector that the next call may enlarge, so it must be used before archiveRead is called
    // again.
    const auto archiveRead = [&](int archive) -> StoredArchive& {
        for (StoredArchive& read : reading.archives) {
            if (read.archive == archive) return read;
        }
        StoredArchive& added = reading.archives.emplace_back();
        added.archive = archive;
        columns.Bind(1, meterId).Bind(2, static_cast<long long>(archive));
        while (columns.Step()) {
            added.names.push_back(columns.Text(0));
            added.units.push_back(columns.Text(1));
        }
        columns.Reset();
        return added;
    };
    // Every archive the run read, with how its reading ended; runs kept before archives'
    // results were have only their records' archives.
    SqliteStatement archives(db_,
                             "SELECT archive, result, announced FROM run_archives "
                             "WHERE run_id = ? ORDER BY archive");
    archives.Bind(1, runId);
    while (archives.Step()) {
        StoredArchive& read = archiveRead(static_cast<int>(archives.Integer(0)));
        read.result =
            ValueOfStored(kArchiveResults, archives.Text(1)).value_or(ArchiveResult::Failed);
        // -1 keeps a count that was not stored apart from an announced count of 0.
        read.announced = archives.IsNull(2) ? -1 : static_cast<int>(archives.Integer(2));
    }
    // The LEFT JOIN keeps a record that has no values: it comes as one row with a NULL position,
    // passed on as nullopt. Two records with 3 and 0 values thus give 4 rows. The order brings the
    // rows of one record together, and the records of an archive by time.
    SqliteStatement records(db_,
                            "SELECT r.archive, r.record_time, r.record_number, r.abnormal, "
                            "       v.position, v.text "
                            "FROM archive_records AS r LEFT JOIN record_values AS v "
                            "  ON v.meter_id = r.meter_id AND v.archive = r.archive "
                            " AND v.record_time = r.record_time "
                            " AND v.record_number = r.record_number "
                            "WHERE r.run_id = ? "
                            "ORDER BY r.archive, r.record_time, r.record_number, v.position");
    records.Bind(1, runId);
    while (records.Step()) {
        AddRecordRow(
            archiveRead(static_cast<int>(records.Integer(0))).records,
            {records.Text(1), records.Integer(2), records.Text(3),
             records.IsNull(4) ? std::nullopt : std::optional<std::string>(records.Text(5))});
    }
    // Archives known only from their records were added after those of run_archives. Sorting puts
    // all of them in number order, which is the order ReadingMessages follows and messagesDone
    // counts in.
    std::sort(reading.archives.begin(), reading.archives.end(),
              [](const StoredArchive& a, const StoredArchive& b) { return a.archive < b.archive; });
    return run;
}

}  // namespace trv4
