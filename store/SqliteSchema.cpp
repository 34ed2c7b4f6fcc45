#include "store/SqliteSchema.h"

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

}  // namespace trv4
