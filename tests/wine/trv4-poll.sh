#!/usr/bin/env bash
# trv4-poll.exe under Wine against three Linux simulated meters: one on COM<n> (a
# pseudo-terminal that Wine maps), one behind a raw serial device server (tcp://) and one
# behind an RFC 2217 one, the last with an access code. Each meter is polled twice, by the
# Linux trv4-poll into one store and by trv4-poll.exe into another; between the rounds the
# meters are restarted with a later archive end, so the second round finds new hourly and daily
# records. Checked:
#   - first, a list with an access code that others may read (mode 0644, which Wine gives
#     Everyone in the file's access list) is refused by trv4-poll.exe, and taken once private;
#   - a list naming a PostgreSQL store or an MQTT broker, which this build has not, is refused
#     at that line;
#   - after each round both stores hold the same meters, the same archive columns, records and
#     values, and the same current values (the meter's clock aside), a completed run per meter
#     and round;
#   - the second round adds the new records.
# Usage: trv4-poll.sh --sim TRV4_SIM --linux-poll TRV4_POLL --wine WINE --com N -- TRV4_POLL_EXE
# WINEPREFIX must be set.
set -euo pipefail
com=9
. "$(dirname "$0")/poll-arguments.sh" "$@"

work=$(mktemp -d)
sim_pids=()
stop_meters() {
    for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    sim_pids=()
}
trap 'stop_meters; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
mkdir -p "$work/linux" "$work/windows"
link="$WINEPREFIX/dosdevices/com$com"
mkdir -p "$WINEPREFIX/dosdevices"

# start_meter NAME OPTIONS...: the meter's port in $work/NAME.port.
start_meter() {
    local name=$1
    shift
    "$sim" --speed 19200 --seed "$((${#sim_pids[@]} + 1))" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    sim_pids+=($!)
    for _ in $(seq 100); do [ -s "$work/$name.out" ] && break; sleep 0.05; done
    head -n 1 "$work/$name.out" >"$work/$name.port"
    [ -s "$work/$name.port" ] || { cat "$work/$name.err" >&2; fail "meter $name did not start"; }
}

# write_list FOLDER SERIAL_PORT: the list of the three meters, the first on SERIAL_PORT.
write_list() {
    cat >"$1/meters.toml" <<EOF
store = "readings.sqlite"

[[meter]]
serial = 11
year = 2020
port = '$2'
label = "котельная"

[[meter]]
serial = 12
year = 2020
port = '$(cat "$work/tcp.port")'

[[meter]]
serial = 13
year = 2020
port = '$(cat "$work/rfc2217.port")'
access_code = "54321"
read = ["current", "hourly", "daily"]
EOF
    chmod 600 "$1/meters.toml"
}

poll_windows() {
    "$wine" "$windows_poll" --quiet "$(windows_path "$work/windows/meters.toml")" </dev/null
}

# round END RECORDS: the meters restarted with that archive end and records, polled by both.
round() {
    rm -f "$link"
    start_meter serial --records "$2" --archive-end "$1" --link "$link"
    for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
    start_meter tcp --records "$2" --archive-end "$1" --network raw
    start_meter rfc2217 --records "$2" --archive-end "$1" --network rfc2217 --codes 54321
    echo "--- meters up to $1 ($2 records): $(cat "$work/serial.port") as COM$com," \
        "$(cat "$work/tcp.port"), $(cat "$work/rfc2217.port")"
    write_list "$work/linux" "$(cat "$work/serial.port")"
    write_list "$work/windows" "COM$com"
    local started=$SECONDS
    "$linux_poll" --quiet "$work/linux/meters.toml" </dev/null || fail "the Linux trv4-poll failed"
    echo "Linux trv4-poll: $((SECONDS - started)) s"
    started=$SECONDS
    poll_windows || fail "trv4-poll.exe failed"
    echo "trv4-poll.exe under Wine: $((SECONDS - started)) s"
    stop_meters
}

# store_text STORE: the store's content without the times of the runs and the ports.
. "$(dirname "$0")/store-text.sh"

hourly_kept() {
    sqlite3 -batch "$work/windows/readings.sqlite" \
        "SELECT group_concat(n, ',') FROM (SELECT count(*) AS n FROM archive_records
           JOIN meters USING (meter_id) WHERE archive = $1 GROUP BY serial_number
           ORDER BY serial_number)"
}

# compare_stores RUNS: both stores equal, with RUNS completed runs per meter.
compare_stores() {
    store_text "$work/linux/readings.sqlite" >"$work/linux.txt"
    store_text "$work/windows/readings.sqlite" >"$work/windows.txt"
    echo "stores: $(wc -l <"$work/linux.txt") / $(wc -l <"$work/windows.txt") rows"
    grep -c '^run|1[123]|completed|$' "$work/windows.txt" | grep -qx "$((3 * $1))" ||
        fail "not $1 completed runs per meter: $(grep '^run' "$work/windows.txt")"
    if ! diff "$work/linux.txt" "$work/windows.txt" >"$work/stores.diff"; then
        head -n 20 "$work/stores.diff" >&2
        fail "the stores differ"
    fi
    echo "the stores are equal"
}

# expect_refused WHAT TEXT: trv4-poll.exe refuses the list with status 2 and a message holding
# TEXT, and makes no store.
expect_refused() {
    local status=0
    poll_windows >"$work/refused.out" 2>&1 || status=$?
    cat "$work/refused.out"
    [ "$status" = 2 ] || fail "$1 was not refused (exit status $status)"
    grep -qF "$2" "$work/refused.out" || fail "the refusal of $1 does not say why"
    [ ! -e "$work/windows/readings.sqlite" ] || fail "the refused list made a store"
}

# A list with an access code that others may read is refused before anything is read.
echo tcp://127.0.0.1:1 >"$work/tcp.port"
echo rfc2217://127.0.0.1:1 >"$work/rfc2217.port"
write_list "$work/windows" "COM$com"
chmod 644 "$work/windows/meters.toml"
expect_refused "a list others may read" "others may read it"

# Lists naming what trv4-poll.exe is built without: the key's line, the reason, status 2.
not_built=(
    "store = 'postgresql://trv4@127.0.0.1:1/readings'|meters.toml:1:9: the PostgreSQL store 'postgresql://trv4@127.0.0.1:1/readings' is not available in this build of trv4-poll"
    "store = 'postgresql:host=127.0.0.1 dbname=readings'|meters.toml:1:9: the PostgreSQL store 'postgresql:host=127.0.0.1 dbname=readings' is not available in this build of trv4-poll"
    "mqtt = 'mqtt://127.0.0.1:1'|meters.toml:1:8: publishing to the MQTT broker 'mqtt://127.0.0.1:1' is not available in this build of trv4-poll"
)
for case in "${not_built[@]}"; do
    write_list "$work/windows" "COM$com"
    { echo "${case%%|*}"; grep -v '^store = ' "$work/windows/meters.toml"; } >"$work/windows/list"
    mv "$work/windows/list" "$work/windows/meters.toml"
    chmod 600 "$work/windows/meters.toml"
    expect_refused "'${case%%|*}'" "${case#*|}"
done

round 2024-03-10,21:00:00 30,5,3,2
compare_stores 1
first_hourly=$(hourly_kept 0)
round 2024-03-11,03:00:00 36,6,3,2
echo "hourly records kept by trv4-poll.exe: $first_hourly, then $(hourly_kept 0)"
echo "daily records kept by trv4-poll.exe: $(hourly_kept 1)"
[ "$first_hourly" = 30,30,30 ] || fail "the first round kept $first_hourly hourly records"
[ "$(hourly_kept 0)" = 36,36,36 ] || fail "the second round did not add the new hourly records"
[ "$(hourly_kept 1)" = 6,6,6 ] || fail "the second round did not add the new daily record"

compare_stores 2
