/*
 * Holds the SQL that builds a store's schema step by step; nothing is executed here. The first
 * text makes the version 1 tables, and each later one changes or adds to what the earlier ones
 * left, so they have to run in order: version 2 copies rows out of the version 1 tables, and
 * version 4 copies out of the tables of both version 3 blocks. The texts of versions 1, 2 and 4
 * also set the row in schema_version, while the two version 3 blocks leave it alone. Version 4 is
 * a function because its CHECK lists are put together from the program's own value lists.
 */
#include "store/SqliteSchema.h"

#include "store/CallInStatus.h"
#include "store/MeterReading.h"

namespace trv4 {

// Times of runs are UTC, records' times the meter's own clock; both "YYYY-MM-DD hh:mm:ss".
// Natural keys everywhere, so a record read twice is kept once.
const char* const kSqliteSchemaV1 = R"sql(
CREATE TABLE schema_version (
    version INTEGER NOT NULL
);
INSERT INTO schema_version (version) VALUES (1);

CREATE TABLE meters (
    meter_id      INTEGER PRIMARY KEY,
    serial_number INTEGER NOT NULL UNIQUE,
    year          INTEGER NOT NULL,
    label         TEXT NOT NULL DEFAULT ''
);

CREATE TABLE runs (
    run_id       INTEGER PRIMARY KEY,
    meter_id     INTEGER NOT NULL REFERENCES meters (meter_id),
    port         TEXT NOT NULL,
    started      TEXT NOT NULL,
    ended        TEXT NOT NULL,
    result       TEXT NOT NULL
                 CHECK (result IN ('completed', 'failed', 'stopped', 'port-not-opened')),
    failure_text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX runs_by_meter ON runs (meter_id, started);

CREATE TABLE current_values (
    run_id   INTEGER NOT NULL REFERENCES runs (run_id),
    position INTEGER NOT NULL,
    caption  TEXT NOT NULL,
    text     TEXT NOT NULL,
    value    REAL,
    PRIMARY KEY (run_id, position)
) WITHOUT ROWID;

CREATE TABLE archive_columns (
    meter_id INTEGER NOT NULL REFERENCES meters (meter_id),
    archive  INTEGER NOT NULL CHECK (archive BETWEEN 0 AND 3),
    position INTEGER NOT NULL,
    name     TEXT NOT NULL,
    unit     TEXT NOT NULL,
    PRIMARY KEY (meter_id, archive, position)
) WITHOUT ROWID;

CREATE TABLE archive_records (
    meter_id    INTEGER NOT NULL REFERENCES meters (meter_id),
    archive     INTEGER NOT NULL CHECK (archive BETWEEN 0 AND 3),
    record_time TEXT NOT NULL,
    run_id      INTEGER NOT NULL REFERENCES runs (run_id),
    abnormal    TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (meter_id, archive, record_time)
) WITHOUT ROWID;

CREATE TABLE record_values (
    meter_id    INTEGER NOT NULL,
    archive     INTEGER NOT NULL,
    record_time TEXT NOT NULL,
    position    INTEGER NOT NULL,
    text        TEXT NOT NULL,
    value       REAL,
    PRIMARY KEY (meter_id, archive, record_time, position),
    FOREIGN KEY (meter_id, archive, record_time)
        REFERENCES archive_records (meter_id, archive, record_time)
) WITHOUT ROWID;

CREATE VIEW archive_values AS
SELECT m.serial_number, v.archive, v.record_time, v.position,
       c.name, c.unit,
       CASE WHEN c.unit = '' THEN c.name ELSE c.name || ', ' || c.unit END AS column_name,
       v.value, v.text
FROM record_values AS v
JOIN meters AS m USING (meter_id)
LEFT JOIN archive_columns AS c USING (meter_id, archive, position);

CREATE VIEW latest_current_values AS
SELECT m.serial_number, r.run_id, r.ended, cv.position, cv.caption, cv.text, cv.value
FROM current_values AS cv
JOIN runs AS r USING (run_id)
JOIN meters AS m USING (meter_id)
WHERE r.run_id = (SELECT max(r2.run_id) FROM runs AS r2
                  JOIN current_values AS cv2 ON cv2.run_id = r2.run_id
                  WHERE r2.meter_id = r.meter_id);
)sql";

// Version 2: the changes archive keyed by its record number too, the runs' 'incomplete', each
// archive's result per run and the complete-up-to marks. SQLite changes no key or CHECK in
// place: runs, archive_records and record_values are made anew and filled from the old ones
// (foreign keys are off meanwhile, see SqliteStore). The marks start at the newest record of
// each archive, where version 1 asked from.
const char* const kSqliteUpgradeToV2 = R"sql(
DROP VIEW archive_values;
DROP VIEW latest_current_values;

CREATE TABLE runs_v2 (
    run_id       INTEGER PRIMARY KEY,
    meter_id     INTEGER NOT NULL REFERENCES meters (meter_id),
    port         TEXT NOT NULL,
    started      TEXT NOT NULL,
    ended        TEXT NOT NULL,
    result       TEXT NOT NULL
                 CHECK (result IN ('completed', 'failed', 'stopped', 'port-not-opened',
                                   'incomplete')),
    failure_text TEXT NOT NULL DEFAULT ''
);
INSERT INTO runs_v2 SELECT run_id, meter_id, port, started, ended, result, failure_text FROM runs;

CREATE TABLE archive_records_v2 (
    meter_id      INTEGER NOT NULL REFERENCES meters (meter_id),
    archive       INTEGER NOT NULL CHECK (archive BETWEEN 0 AND 3),
    record_time   TEXT NOT NULL,
    record_number INTEGER NOT NULL DEFAULT 0,
    run_id        INTEGER NOT NULL REFERENCES runs (run_id),
    abnormal      TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (meter_id, archive, record_time, record_number)
) WITHOUT ROWID;
INSERT INTO archive_records_v2 (meter_id, archive, record_time, run_id, abnormal)
SELECT meter_id, archive, record_time, run_id, abnormal FROM archive_records;

CREATE TABLE record_values_v2 (
    meter_id      INTEGER NOT NULL,
    archive       INTEGER NOT NULL,
    record_time   TEXT NOT NULL,
    record_number INTEGER NOT NULL DEFAULT 0,
    position      INTEGER NOT NULL,
    text          TEXT NOT NULL,
    value         REAL,
    PRIMARY KEY (meter_id, archive, record_time, record_number, position),
    FOREIGN KEY (meter_id, archive, record_time, record_number)
        REFERENCES archive_records (meter_id, archive, record_time, record_number)
) WITHOUT ROWID;
INSERT INTO record_values_v2 (meter_id, archive, record_time, position, text, value)
SELECT meter_id, archive, record_time, position, text, value FROM record_values;

DROP TABLE record_values;
DROP TABLE archive_records;
DROP TABLE runs;
ALTER TABLE runs_v2 RENAME TO runs;
ALTER TABLE archive_records_v2 RENAME TO archive_records;
ALTER TABLE record_values_v2 RENAME TO record_values;
CREATE INDEX runs_by_meter ON runs (meter_id, started);
CREATE INDEX archive_records_by_run ON archive_records (run_id);

CREATE TABLE run_archives (
    run_id    INTEGER NOT NULL REFERENCES runs (run_id),
    archive   INTEGER NOT NULL CHECK (archive BETWEEN 0 AND 3),
    result    TEXT NOT NULL
              CHECK (result IN ('completed', 'incomplete', 'failed', 'stopped')),
    announced INTEGER,
    received  INTEGER NOT NULL,
    PRIMARY KEY (run_id, archive)
) WITHOUT ROWID;

CREATE TABLE archive_marks (
    meter_id       INTEGER NOT NULL REFERENCES meters (meter_id),
    archive        INTEGER NOT NULL CHECK (archive BETWEEN 0 AND 3),
    complete_up_to TEXT NOT NULL,
    PRIMARY KEY (meter_id, archive)
) WITHOUT ROWID;
INSERT INTO archive_marks (meter_id, archive, complete_up_to)
SELECT meter_id, archive, max(record_time) FROM archive_records GROUP BY meter_id, archive;

CREATE VIEW archive_values AS
SELECT m.serial_number, v.archive, v.record_time, v.record_number, v.position,
       c.name, c.unit,
       CASE WHEN c.unit = '' THEN c.name ELSE c.name || ', ' || c.unit END AS column_name,
       v.value, v.text
FROM record_values AS v
JOIN meters AS m USING (meter_id)
LEFT JOIN archive_columns AS c USING (meter_id, archive, position);

CREATE VIEW latest_current_values AS
SELECT m.serial_number, r.run_id, r.ended, cv.position, cv.caption, cv.text, cv.value
FROM current_values AS cv
JOIN runs AS r USING (run_id)
JOIN meters AS m USING (meter_id)
WHERE r.run_id = (SELECT max(r2.run_id) FROM runs AS r2
                  JOIN current_values AS cv2 ON cv2.run_id = r2.run_id
                  WHERE r2.meter_id = r.meter_id);

UPDATE schema_version SET version = 2;
)sql";

// Version 3, the call-in services' status (trv4-poll listen): each service's own row, the
// connection of each meter it waits for, and the strangers it closed lately. Rows carry the
// service's name, as several boxes may share a store, and the time the service last refreshed
// them. The view adds each meter's newest reading from runs.
const char* const kSqliteCallInStatusV3 = R"sql(
CREATE TABLE call_in_services (
    service     TEXT PRIMARY KEY,
    started     TEXT NOT NULL,
    stopped     TEXT,
    listening   TEXT NOT NULL DEFAULT '',
    connections INTEGER NOT NULL DEFAULT 0,
    identifying INTEGER NOT NULL DEFAULT 0,
    updated     TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE call_in_connections (
    service         TEXT NOT NULL REFERENCES call_in_services (service),
    serial_number   INTEGER NOT NULL,
    call_in_id      TEXT NOT NULL,
    state           TEXT NOT NULL
                    CHECK (state IN ('disconnected', 'waiting', 'reading', 'idle')),
    address         TEXT NOT NULL DEFAULT '',
    connected_since TEXT,
    updated         TEXT NOT NULL,
    PRIMARY KEY (service, serial_number)
) WITHOUT ROWID;

CREATE TABLE call_in_unknown (
    service    TEXT NOT NULL REFERENCES call_in_services (service),
    kind       TEXT NOT NULL CHECK (kind IN ('unknown', 'silent', 'garbage', 'over-cap')),
    identifier TEXT NOT NULL DEFAULT '',
    address    TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen  TEXT NOT NULL,
    attempts   INTEGER NOT NULL,
    updated    TEXT NOT NULL,
    PRIMARY KEY (service, kind, identifier, address)
) WITHOUT ROWID;

CREATE VIEW call_in_status AS
SELECT c.service, c.serial_number, c.call_in_id, c.state, c.address, c.connected_since,
       c.updated, r.ended AS last_read, r.result AS last_result
FROM call_in_connections AS c
LEFT JOIN meters AS m USING (serial_number)
LEFT JOIN runs AS r
       ON r.run_id = (SELECT r2.run_id FROM runs AS r2 WHERE r2.meter_id = m.meter_id
                      ORDER BY r2.started DESC, r2.run_id DESC LIMIT 1);
)sql";

// Version 3, dial-up: every call a modem placed for a run (a meter tried again after BUSY has
// several), with its modem, number, times, length and result. Times are UTC with milliseconds,
// "YYYY-MM-DD hh:mm:ss.sss": a call's setup takes seconds, and they are what its cost is
// counted in. Its own block of the version-3 step, beside any other table of that version.
const char* const kSqliteV3Calls = R"sql(
CREATE TABLE calls (
    call_id     INTEGER PRIMARY KEY,
    run_id      INTEGER NOT NULL REFERENCES runs (run_id),
    modem       TEXT NOT NULL,
    number      TEXT NOT NULL,
    placed      TEXT NOT NULL,
    connected   TEXT,
    ended       TEXT NOT NULL,
    length_ms   INTEGER NOT NULL,
    result      TEXT NOT NULL
                CHECK (result IN ('connected', 'busy', 'no-answer', 'no-carrier', 'no-dialtone',
                                  'error', 'cme-error', 'init-refused', 'modem-silent',
                                  'no-connect-in-time', 'carrier-lost', 'abandoned')),
    modem_reply TEXT NOT NULL DEFAULT ''
);
CREATE INDEX calls_by_run ON calls (run_id);
)sql";

// The tables SqliteUpgradeToV4 makes anew, which are those whose CHECK comes from a value list in
// the code. Names and count have to follow that function: a table rebuilt there and missing here,
// or the reverse, would make this list untrue for whoever uses it.
const char* const kSqliteTablesRebuiltInV4[5] = {"runs", "run_archives", "calls",
                                                 "call_in_connections", "call_in_unknown"};

// Each table is made anew under a name of its own, filled from the old one (same columns in the
// same order), and takes the old one's name; the views that name them go and come back.
std::string SqliteUpgradeToV4() {
    // Makes the part of a CHECK that follows the column name, such as IN ('waiting', 'idle') for a
    // list of those two texts. It takes any list type, as each enum has its own. A value added to
    // a list later gets only into files upgraded after that; a file already at version 4 keeps the
    // CHECK it was made with. A value taken out of a list would make the copy fail on old rows
    // that still hold it.
    const auto in = [](const auto& table) { return "IN (" + SqlTextList(table) + ")"; };
    // The order matters. The views go first, as they name tables that are dropped. Rows are copied
    // while the old tables exist, and 'call-failed' is set in runs_v4 because the old CHECK does
    // not allow it. New tables reference runs, not runs_v4, so the references fit once the names
    // are taken over. Foreign keys must be off, or dropping runs would fail on the rows that refer
    // to it. Dropping a table drops its indexes, so both are created again. SELECT * matches
    // columns by position only.
    return R"sql(
DROP VIEW latest_current_values;
DROP VIEW call_in_status;

CREATE TABLE runs_v4 (
    run_id       INTEGER PRIMARY KEY,
    meter_id     INTEGER NOT NULL REFERENCES meters (meter_id),
    port         TEXT NOT NULL,
    started      TEXT NOT NULL,
    ended        TEXT NOT NULL,
    result       TEXT NOT NULL CHECK (result )sql" +
           in(kRunResults) + R"sql(),
    failure_text TEXT NOT NULL DEFAULT ''
);
INSERT INTO runs_v4 SELECT * FROM runs;
-- A dial-up meter's run that placed calls and found no port to read was a failed call.
UPDATE runs_v4 SET result = 'call-failed'
WHERE result = 'port-not-opened' AND run_id IN (SELECT run_id FROM calls);

CREATE TABLE run_archives_v4 (
    run_id    INTEGER NOT NULL REFERENCES runs (run_id),
    archive   INTEGER NOT NULL CHECK (archive BETWEEN 0 AND 3),
    result    TEXT NOT NULL CHECK (result )sql" +
           in(kArchiveResults) + R"sql(),
    announced INTEGER,
    received  INTEGER NOT NULL,
    PRIMARY KEY (run_id, archive)
) WITHOUT ROWID;
INSERT INTO run_archives_v4 SELECT * FROM run_archives;

CREATE TABLE calls_v4 (
    call_id     INTEGER PRIMARY KEY,
    run_id      INTEGER NOT NULL REFERENCES runs (run_id),
    modem       TEXT NOT NULL,
    number      TEXT NOT NULL,
    placed      TEXT NOT NULL,
    connected   TEXT,
    ended       TEXT NOT NULL,
    length_ms   INTEGER NOT NULL,
    result      TEXT NOT NULL CHECK (result )sql" +
           in(kCallOutcomes) + R"sql(),
    modem_reply TEXT NOT NULL DEFAULT ''
);
INSERT INTO calls_v4 SELECT * FROM calls;

CREATE TABLE call_in_connections_v4 (
    service         TEXT NOT NULL REFERENCES call_in_services (service),
    serial_number   INTEGER NOT NULL,
    call_in_id      TEXT NOT NULL,
    state           TEXT NOT NULL CHECK (state )sql" +
           in(kCallInStates) + R"sql(),
    address         TEXT NOT NULL DEFAULT '',
    connected_since TEXT,
    updated         TEXT NOT NULL,
    PRIMARY KEY (service, serial_number)
) WITHOUT ROWID;
INSERT INTO call_in_connections_v4 SELECT * FROM call_in_connections;

CREATE TABLE call_in_unknown_v4 (
    service    TEXT NOT NULL REFERENCES call_in_services (service),
    kind       TEXT NOT NULL CHECK (kind )sql" +
           in(kStrangerKinds) + R"sql(),
    identifier TEXT NOT NULL DEFAULT '',
    address    TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen  TEXT NOT NULL,
    attempts   INTEGER NOT NULL,
    updated    TEXT NOT NULL,
    PRIMARY KEY (service, kind, identifier, address)
) WITHOUT ROWID;
INSERT INTO call_in_unknown_v4 SELECT * FROM call_in_unknown;

DROP TABLE call_in_unknown;
DROP TABLE call_in_connections;
DROP TABLE calls;
DROP TABLE run_archives;
DROP TABLE runs;
ALTER TABLE runs_v4 RENAME TO runs;
ALTER TABLE run_archives_v4 RENAME TO run_archives;
ALTER TABLE calls_v4 RENAME TO calls;
ALTER TABLE call_in_connections_v4 RENAME TO call_in_connections;
ALTER TABLE call_in_unknown_v4 RENAME TO call_in_unknown;
CREATE INDEX runs_by_meter ON runs (meter_id, started);
CREATE INDEX calls_by_run ON calls (run_id);

CREATE VIEW latest_current_values AS
SELECT m.serial_number, r.run_id, r.ended, cv.position, cv.caption, cv.text, cv.value
FROM current_values AS cv
JOIN runs AS r USING (run_id)
JOIN meters AS m USING (meter_id)
WHERE r.run_id = (SELECT max(r2.run_id) FROM runs AS r2
                  JOIN current_values AS cv2 ON cv2.run_id = r2.run_id
                  WHERE r2.meter_id = r.meter_id);

CREATE VIEW call_in_status AS
SELECT c.service, c.serial_number, c.call_in_id, c.state, c.address, c.connected_since,
       c.updated, r.ended AS last_read, r.result AS last_result
FROM call_in_connections AS c
LEFT JOIN meters AS m USING (serial_number)
LEFT JOIN runs AS r
       ON r.run_id = (SELECT r2.run_id FROM runs AS r2 WHERE r2.meter_id = m.meter_id
                      ORDER BY r2.started DESC, r2.run_id DESC LIMIT 1);

UPDATE schema_version SET version = 4;
)sql";
}

}  // namespace trv4
