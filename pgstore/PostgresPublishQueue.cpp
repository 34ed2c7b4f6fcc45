/*
 * Hands saved runs one at a time to a publishing callback and tracks in publish_pending which are
 * still to do. PublishPending claims the oldest free run, loads it with LoadRun, lets the callback
 * publish it while KeepClaim renews the claim, then deletes the row or stores how far it got. The
 * later statements match on the claim text, so a box that lost its claim changes nothing. No
 * transaction may be open on the connection while the callback runs, since KeepClaim starts its
 * own.
 */
#include "pgstore/PostgresPublishQueue.h"

#include <algorithm>
#include <pqxx/pqxx>
#include <random>
#include <set>

#include "pgstore/PostgresSchema.h"
#include "pgstore/PostgresStore.h"
#include "store/RecordRows.h"

namespace trv4 {
namespace {

// Key of the advisory lock the constructor takes. Programs exclude each other only while they use
// the same number.
constexpr long long kTriggerLock = 0x54525635;

// A second CREATE TRIGGER would fail, so the constructor looks for the trigger first. The returned
// NULL has no effect, as PostgreSQL ignores the result of an AFTER row trigger.
const char* const kQueueTrigger = R"sql(
CREATE OR REPLACE FUNCTION trv4_queue_run_for_publishing() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO publish_pending (run_id) VALUES (NEW.run_id);
    RETURN NULL;
END
$$;
CREATE TRIGGER runs_queue_for_publishing AFTER INSERT ON runs
FOR EACH ROW EXECUTE FUNCTION trv4_queue_run_for_publishing();
)sql";

// Stores made before runs were claimed have the table without the claim.
const char* const kClaimColumns = R"sql(
ALTER TABLE publish_pending ADD COLUMN IF NOT EXISTS claim text,
                            ADD COLUMN IF NOT EXISTS claimed_at timestamptz
)sql";

std::chrono::system_clock::time_point FromEpoch(const pqxx::field& seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.as<long long>()));
}

}  // namespace

PostgresPublishQueue::PostgresPublishQueue(const std::string& store,
                                           std::chrono::seconds claimLifetime)
    : address_(ParsePostgresAddress(store)),
      connection_(ConnectPostgres(address_)),
      claimLifetime_(claimLifetime) {
    WithPostgresErrors(address_, "setting up the publishing queue", [&] {
        UpgradePostgresSchema(*connection_, address_.shown.c_str());
        pqxx::work transaction(*connection_);
        // Held until the commit. Two boxes opening a new store together could otherwise both count
        // no trigger and both create it, and the later one would fail.
        transaction.exec("SELECT pg_advisory_xact_lock(" + std::to_string(kTriggerLock) + ")");
        const pqxx::result exists = transaction.exec(
            "SELECT count(*) FROM pg_trigger WHERE tgname = 'runs_queue_for_publishing' "
            "AND tgrelid = 'runs'::regclass");
        if (exists[0][0].as<int>() == 0) transaction.exec(kQueueTrigger);
        transaction.exec(kClaimColumns);
        transaction.commit();
    });
    std::random_device random;
    // The server can give the same backend process number again later, so a random number is
    // added: 4711 and 90210 give the claim 4711-90210.
    claim_ = std::to_string(connection_->backendpid()) + "-" + std::to_string(random());
}

PostgresPublishQueue::~PostgresPublishQueue() = default;

// One round: goes on until no run can be claimed, a run stays unfinished, or a claim is lost. If
// the callback throws, the claim stays in the table, and the run is free again once claimLifetime
// has passed since the last renewal.
void PostgresPublishQueue::PublishPending(const Publish& publish) {
    WithPostgresErrors(address_, "publishing", [&] {
        std::set<long long> offered;
        for (;;) {
            long long runId = 0;
            PendingRun run;
            {
                // The block ends this transaction before the callback runs, as pqxx allows one per
                // connection. Claims are aged by the server's clock alone, so the boxes' clocks
                // need not agree.
                pqxx::work transaction(*connection_);
                // The oldest run nobody else holds; SKIP LOCKED: a box claiming at the same
                // moment takes the next one.
                const pqxx::result claimed = transaction.exec_params(
                    "UPDATE publish_pending SET claim = $1, claimed_at = now() "
                    "WHERE run_id = (SELECT run_id FROM publish_pending "
                    "  WHERE claim IS NULL OR claimed_at < now() - make_interval(secs => $2) "
                    "  ORDER BY run_id FOR UPDATE SKIP LOCKED LIMIT 1) "
                    "RETURNING run_id, messages_done",
                    claim_, static_cast<double>(claimLifetime_.count()));
                if (claimed.empty()) return;
                runId = claimed[0][0].as<long long>();
                // Returning before the commit rolls the claim back, so the run stays free for
                // others.
                if (!offered.insert(runId).second) return;  // offered once in this round already
                run = LoadRun(runId, claimed[0][1].as<int>(), &transaction);
                transaction.commit();
            }
            auto renewed = std::chrono::steady_clock::now();
            const Progress progress = publish(run, [&] { return KeepClaim(runId, renewed); });
            pqxx::work transaction(*connection_);
            // If another box took over, neither statement finds a row and that box's progress
            // survives. messages_done is replaced, not added to, so with 3 done before and 4 now,
            // progress must say 7. Clearing the claim lets any box go on at once, without waiting
            // for the lifetime to run out.
            const pqxx::result written =
                progress.finished
                    ? transaction.exec_params(
                          "DELETE FROM publish_pending WHERE run_id = $1 AND claim = $2", runId,
                          claim_)
                    : transaction.exec_params(
                          "UPDATE publish_pending SET messages_done = $3, claim = NULL, "
                          "claimed_at = NULL WHERE run_id = $1 AND claim = $2",
                          runId, claim_, progress.messagesDone);
            transaction.commit();
            // A claim lost meanwhile: another box took the run over and goes on with it.
            if (!progress.finished || written.affected_rows() == 0) return;
        }
    });
}

bool PostgresPublishQueue::KeepClaim(long long runId,
                                     std::chrono::steady_clock::time_point& renewed) {
    const auto now = std::chrono::steady_clock::now();
    // With a lifetime of 120 seconds, calls within 30 seconds of the last renewal answer true
    // without asking the server.
    if (now - renewed < claimLifetime_ / 4) return true;
    return WithPostgresErrors(address_, "publishing", [&] {
        pqxx::work transaction(*connection_);
        const pqxx::result renewal = transaction.exec_params(
            "UPDATE publish_pending SET claimed_at = now() WHERE run_id = $1 AND claim = $2", runId,
            claim_);
        transaction.commit();
        renewed = now;
        return renewal.affected_rows() > 0;
    });
}

// opaque must point to a pqxx::work, the open transaction that claimed the run; the cast cannot
// check it. Because loading happens inside it, a failure here also rolls back the claim.
PendingRun PostgresPublishQueue::LoadRun(long long runId, int messagesDone, void* opaque) {
    auto& transaction = *static_cast<pqxx::work*>(opaque);
    PendingRun run;
    run.runId = runId;
    run.messagesDone = messagesDone;
    MeterReading& reading = run.reading;
    const pqxx::result head = transaction.exec_params(
        "SELECT m.serial_number, m.year, m.label, r.port, "
        "       extract(epoch FROM r.started)::bigint, extract(epoch FROM r.ended)::bigint, "
        "       r.result, r.failure_text, r.meter_id "
        "FROM runs AS r JOIN meters AS m USING (meter_id) WHERE r.run_id = $1",
        runId);
    const auto& row = head[0];
    reading.meter.serialNumber = row[0].as<int>();
    reading.meter.year = row[1].as<int>();
    reading.meter.label = row[2].as<std::string>();
    reading.port = row[3].as<std::string>();
    reading.started = FromEpoch(row[4]);
    reading.ended = FromEpoch(row[5]);
    reading.result =
        ValueOfStored(kRunResults, row[6].as<std::string>()).value_or(RunResult::Failed);
    reading.failureText = row[7].as<std::string>();
    const long long meterId = row[8].as<long long>();

    for (const auto& value : transaction.exec_params(
             "SELECT caption, text FROM current_values WHERE run_id = $1 ORDER BY position",
             runId)) {
        reading.current.push_back({value[0].as<std::string>(), value[1].as<std::string>()});
    }
    // Finds the archive or adds it with its column names. The reference is good only until the
    // next call, since adding to the vector can move its elements.
    const auto archiveRead = [&](int archive) -> StoredArchive& {
        for (StoredArchive& read : reading.archives) {
            if (read.archive == archive) return read;
        }
        StoredArchive& added = reading.archives.emplace_back();
        added.archive = archive;
        for (const auto& column : transaction.exec_params(
                 "SELECT name, unit FROM archive_columns WHERE meter_id = $1 AND archive = $2 "
                 "ORDER BY position",
                 meterId, archive)) {
            added.names.push_back(column[0].as<std::string>());
            added.units.push_back(column[1].as<std::string>());
        }
        return added;
    };
    // Every archive the run read, with how its reading ended; runs kept before archives'
    // results were have only their records' archives.
    for (const auto& archiveRow : transaction.exec_params(
             "SELECT archive, result, announced FROM run_archives WHERE run_id = $1 "
             "ORDER BY archive",
             runId)) {
        StoredArchive& read = archiveRead(archiveRow[0].as<int>());
        read.result = ValueOfStored(kArchiveResults, archiveRow[1].as<std::string>())
                          .value_or(ArchiveResult::Failed);
        // -1 stands for a count that is not known; SaveReading stores a negative one as NULL.
        read.announced = archiveRow[2].is_null() ? -1 : archiveRow[2].as<int>();
    }
    // Only records this run was first to keep carry its run_id; those an earlier run had kept are
    // not loaded. A record with three fields comes as three rows; one without fields comes as a
    // single row with a NULL position, handed on as an absent text.
    const pqxx::result records = transaction.exec_params(
        "SELECT r.archive, r.record_time, r.record_number, r.abnormal, v.position, v.text "
        "FROM archive_records AS r LEFT JOIN record_values AS v "
        "  ON v.meter_id = r.meter_id AND v.archive = r.archive AND v.record_time = r.record_time "
        " AND v.record_number = r.record_number "
        "WHERE r.run_id = $1 ORDER BY r.archive, r.record_time, r.record_number, v.position",
        runId);
    for (const auto& record : records) {
        AddRecordRow(
            archiveRead(record[0].as<int>()).records,
            {record[1].as<std::string>(), record[2].as<long long>(), record[3].as<std::string>(),
             record[4].is_null() ? std::nullopt
                                 : std::optional<std::string>(record[5].as<std::string>())});
    }
    // Archives met only through records are added after those from run_archives, so 1 and 3
    // followed by 2 have to be put in order.
    std::sort(reading.archives.begin(), reading.archives.end(),
              [](const StoredArchive& a, const StoredArchive& b) { return a.archive < b.archive; });
    return run;
}

}  // namespace trv4
