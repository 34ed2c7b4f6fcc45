#!/usr/bin/env bash
# trv4-poll.exe listen under Wine, called by the Linux simulated meter's modem (trv4-sim
# --call-in) over 127.0.0.1, and the Linux trv4-poll listen called by a second copy of the
# same meter, each service with a store of its own. Checked:
#   - each service reads the meter that called, over the connection it accepted (the socket
#     handed to the reading as on Linux), and leaves its later calls alone within the interval;
#   - each ends with status 0 when stopped (Ctrl+C for trv4-poll.exe, which Wine makes of
#     SIGINT; SIGTERM for Linux);
#   - both stores hold the same meters, columns, records, values and current values;
#   - the Windows service's status rows say it stopped, with the meter disconnected after its
#     completed reading, under this computer's name; trv4-poll.exe status and the Linux
#     trv4-poll status show the same of that store.
# Usage: trv4-poll-listen.sh --sim TRV4_SIM --linux-poll TRV4_POLL --wine WINE -- TRV4_POLL_EXE
# WINEPREFIX must be set.
set -euo pipefail
. "$(dirname "$0")/poll-arguments.sh" "$@"

work=$(mktemp -d)
pids=()
stop_all() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
fail() {
    for side in linux windows; do
        for f in "$work/$side"/*.out "$work/$side"/*.err; do
            [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
        done
    done >&2
    echo "FAILED: $*" >&2
    exit 1
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# waits up to 60 s for a line matching $2 in file $1
wait_for() {
    for _ in $(seq 600); do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}
. "$(dirname "$0")/store-text.sh"

# A free port of the system's choosing (port 0), told on standard error.
for side in linux windows; do
    mkdir -p "$work/$side"
    cat >"$work/$side/meters.toml" <<'EOF'
store = "readings.sqlite"
listen = "127.0.0.1:0"
listen_keep = false
listen_id_timeout_s = 5

[[meter]]
serial = 21
year = 2020
call_in_id = "352094081234567"
label = "котельная"
read = ["current", "hourly", "daily"]
EOF
    chmod 600 "$work/$side/meters.toml"
done

"$linux_poll" listen "$work/linux/meters.toml" >"$work/linux/service.out" 2>"$work/linux/service.err" &
pids+=($!)
linux_service=$!
windows_list=$(windows_path "$work/windows/meters.toml")
"$wine" "$windows_poll" listen "$windows_list" </dev/null >"$work/windows/service.out" \
    2>"$work/windows/service.err" &
pids+=($!)
windows_service=$!

call() {
    local side=$1 port
    wait_for "$work/$side/service.err" 'listening on 127\.0\.0\.1:[0-9]+' ||
        fail "the $side service does not listen"
    port=$(grep -oE 'listening on 127\.0\.0\.1:[0-9]+' "$work/$side/service.err" | head -n 1 |
        sed 's/.*://')
    "$sim" --call-in "127.0.0.1:$port" --id 352094081234567 --speed 19200 --seed 1 \
        --records 6,4,3,2 --archive-end 2024-03-10,21:00:00 --keep-alive 1000 --redial 300 \
        >"$work/$side/meter.out" 2>"$work/$side/meter.err" &
    pids+=($!)
    echo "--- the meter calls the $side service on port $port"
}
call linux
call windows

started=$SECONDS
for side in linux windows; do
    wait_for "$work/$side/service.out" '^21 \(котельная\) call-in://352094081234567@127\.0\.0\.1:[0-9]+: ' ||
        fail "the $side service read nothing"
    # The Windows program's lines end in CR LF.
    tr -d '\r' <"$work/$side/service.out" | grep -qE ': completed; current, hourly \+6, daily \+4$' ||
        fail "the $side service's reading: $(cat "$work/$side/service.out")"
done
echo "both read within $((SECONDS - started)) s"
# The modems call again and again meanwhile; neither meter is read twice within the hour.
sleep 2

kill -TERM "$linux_service"
status=0
wait "$linux_service" || status=$?
[ "$status" = 0 ] || fail "the Linux service ended with status $status"
# Wine hands SIGINT to the program as the console's Ctrl+C.
kill -INT "$windows_service"
status=0
wait "$windows_service" || status=$?
[ "$status" = 0 ] || fail "trv4-poll.exe listen ended with status $status"
[ "$(grep -c '^21 ' "$work/windows/service.out")" = 1 ] || fail "trv4-poll.exe read the meter twice"

store_text "$work/linux/readings.sqlite" >"$work/linux.txt"
store_text "$work/windows/readings.sqlite" >"$work/windows.txt"
echo "stores: $(wc -l <"$work/linux.txt") / $(wc -l <"$work/windows.txt") rows"
grep -qx 'run|21|completed|' "$work/windows.txt" || fail "no completed run in the Windows store"
if ! diff "$work/linux.txt" "$work/windows.txt" >"$work/stores.diff"; then
    head -n 20 "$work/stores.diff" >&2
    fail "the stores differ"
fi
echo "the stores are equal"

host=$(hostname)
"$linux_poll" status --store "$work/windows/readings.sqlite" >"$work/status-linux.txt" || true
"$wine" "$windows_poll" status --store "$(windows_path "$work/windows/readings.sqlite")" \
    </dev/null 2>"$work/status.err" | tr -d '\r' >"$work/status-windows.txt" || true
cat "$work/status-windows.txt"
grep -qiE "^$host: stopped at " "$work/status-linux.txt" ||
    fail "the status does not name this computer's stopped service: $(cat "$work/status-linux.txt")"
# The store's view: a service column, whatever the number of services.
grep -qiE "^$host +21 +352094081234567 +disconnected +127\.0\.0\.1:[0-9]+ +[-0-9]+ [:0-9]+ +completed$" \
    "$work/status-linux.txt" || fail "the status does not show the meter's reading"
diff "$work/status-linux.txt" "$work/status-windows.txt" >&2 ||
    fail "trv4-poll.exe status shows another status than trv4-poll status"
echo "the status tables are written and read alike"
