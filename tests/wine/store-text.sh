# Sourced by the Wine tests that compare the store of a Windows program with the Linux one's.
# The store's content without the times of the runs and calls and the ports (COM9 against
# /dev/pts/N, a modem's too), one table after another; calls by their run and their order in it.
store_text() {
    sqlite3 -batch "$1" <<'SQL'
.headers off
.mode list
SELECT 'meter', serial_number, year, label FROM meters ORDER BY serial_number;
SELECT 'run', serial_number, result, failure_text
  FROM runs JOIN meters USING (meter_id) ORDER BY serial_number, run_id;
SELECT 'column', serial_number, archive, position, name, unit
  FROM archive_columns JOIN meters USING (meter_id) ORDER BY 2, 3, 4;
SELECT 'record', serial_number, archive, record_time, abnormal
  FROM archive_records JOIN meters USING (meter_id) ORDER BY 2, 3, 4;
SELECT 'value', serial_number, archive, record_time, position, text, quote(value)
  FROM record_values JOIN meters USING (meter_id) ORDER BY 2, 3, 4, 5;
SELECT 'current', m.serial_number,
       (SELECT count(*) FROM runs AS earlier
         WHERE earlier.meter_id = r.meter_id AND earlier.run_id <= r.run_id),
       c.position, c.caption,
       CASE WHEN c.caption LIKE '%Дата%' OR c.caption LIKE '%время%' THEN '<clock>' ELSE c.text END,
       CASE WHEN c.caption LIKE '%Дата%' OR c.caption LIKE '%время%' THEN '' ELSE quote(c.value) END
  FROM current_values AS c JOIN runs AS r USING (run_id) JOIN meters AS m USING (meter_id)
  ORDER BY 2, 3, 4;
SELECT 'call', m.serial_number,
       (SELECT count(*) FROM runs AS earlier
         WHERE earlier.meter_id = r.meter_id AND earlier.run_id <= r.run_id),
       (SELECT count(*) FROM calls AS before WHERE before.run_id = c.run_id
                                             AND before.call_id <= c.call_id),
       c.number, c.result, c.modem_reply, c.connected IS NOT NULL, c.length_ms > 0
  FROM calls AS c JOIN runs AS r USING (run_id) JOIN meters AS m USING (meter_id)
  ORDER BY 2, 3, 4;
SQL
}
