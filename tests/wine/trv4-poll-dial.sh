#!/usr/bin/env bash
# trv4-poll.exe under Wine calling three dial-up meters through a pool of two Linux simulated
# GSM modems (trv4-sim --modems 2) on COM<n> and COM<n+1>, the second meter busy to its first
# call; the Linux trv4-poll calls the same list through a pool of its own, with the same meters
# and faults. The pool names a third modem first, on a port with nothing behind it (COM<n+2>).
# Both run at once. Checked, for each program:
#   - the modem that is not there is left out, told on standard error with the port's own
#     text (the system's reason inside it, one period after it), and its meter goes to the
#     others without a call counted;
#   - it exits with 0 and its summary names each meter's calls: one connected call for the
#     first and the third meter, a busy one and then a connected one for the second (as
#     trv4-poll.exe sees them, on its COM ports); the summaries are equal but for the ports and
#     the calls' lengths;
#   - the simulator's report at its stop: every number dialled for what the program says, each
#     connected call hung up with ATH, both modems in use;
#   - the stores: equal but for the times and the modems' ports (store-text.sh, the calls by
#     their result, reply and order), the modems the program's own port names, the busy meter
#     called again not before dial_retry_pause_s after its busy call ended. The pause outlasts
#     the third meter's call, which the modem that met the busy meter takes next, so that a
#     modem is left waiting for it.
# Usage: trv4-poll-dial.sh --sim TRV4_SIM --linux-poll TRV4_POLL --wine WINE --com N --
#            TRV4_POLL_EXE
# WINEPREFIX must be set.
set -euo pipefail
com=13
. "$(dirname "$0")/poll-arguments.sh" "$@"

work=$(mktemp -d)
declare -A pool_pid=()
stop_pools() {
    for side in "${!pool_pid[@]}"; do kill "${pool_pid[$side]}" 2>/dev/null || true; done
    for side in "${!pool_pid[@]}"; do wait "${pool_pid[$side]}" 2>/dev/null || true; done
    pool_pid=()
}
trap 'stop_pools; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
mkdir -p "$work/linux" "$work/windows" "$WINEPREFIX/dosdevices"
coms=("COM$com" "COM$((com + 1))")
absent_com=COM$((com + 2))
rm -f "$WINEPREFIX/dosdevices/${absent_com,,}"
retry_pause_s=5

# start_pool SIDE: two modems in a network of the three meters, their paths in $work/SIDE.out.
# A short call setup and guard time; the meters' data fixed, so that both pools hold the same.
start_pool() {
    "$sim" --modems 2 --dial-meter +79000000001 --dial-meter +79000000002:busy=1 \
        --dial-meter +79000000003 --call-setup 200 --guard 300 --speed 19200 \
        --records 6,4,3,2 --archive-end 2024-03-10,21:00:00 \
        >"$work/$1.out" 2>"$work/$1.err" &
    pool_pid[$1]=$!
    for _ in $(seq 100); do [ "$(wc -l <"$work/$1.out")" -ge 2 ] && break; sleep 0.05; done
    [ "$(wc -l <"$work/$1.out")" -ge 2 ] || { cat "$work/$1.err" >&2; fail "the $1 pool did not start"; }
}

# write_list FOLDER ABSENT PORT PORT: the pool of a modem that is not there and two that are,
# and the three meters, each reading less than all, to keep the calls short.
write_list() {
    cat >"$1/meters.toml" <<EOF
store = "readings.sqlite"
dial_retries = 2
dial_retry_pause_s = $retry_pause_s

[[modem]]
port = '$2'

[[modem]]
port = '$3'

[[modem]]
port = '$4'

[[meter]]
serial = 21
year = 2020
dial = "+79000000001"
read = ["current", "hourly"]

[[meter]]
serial = 22
year = 2020
dial = "+79000000002"
label = "котельная"
read = ["current", "daily", "changes"]

[[meter]]
serial = 23
year = 2020
dial = "+79000000003"
read = ["hourly"]
EOF
    chmod 600 "$1/meters.toml"
}

start_pool linux
start_pool windows
mapfile -t linux_modems < <(head -n 2 "$work/linux.out")
mapfile -t windows_modems < <(head -n 2 "$work/windows.out")
for i in 0 1; do
    link="$WINEPREFIX/dosdevices/${coms[$i],,}"
    rm -f "$link"
    ln -s "${windows_modems[$i]}" "$link"
done
echo "--- Linux pool on ${linux_modems[*]}; the Windows pool on ${windows_modems[*]}" \
    "as ${coms[*]}"
write_list "$work/linux" "$work/no-modem" "${linux_modems[@]}"
write_list "$work/windows" "$absent_com" "${coms[@]}"

started=$SECONDS
"$linux_poll" "$work/linux/meters.toml" </dev/null >"$work/linux.summary" 2>"$work/linux.err" &
linux_run=$!
"$wine" "$windows_poll" "$(windows_path "$work/windows/meters.toml")" </dev/null \
    >"$work/windows.summary" 2>"$work/windows.err" &
windows_run=$!
linux_status=0 windows_status=0
wait "$linux_run" || linux_status=$?
wait "$windows_run" || windows_status=$?
echo "both polls: $((SECONDS - started)) s"
for side in linux windows; do
    echo "--- $side summary"
    tr -d '\r' <"$work/$side.summary" >"$work/$side.lines"
    cat "$work/$side.lines" "$work/$side.err"
done
[ "$linux_status" = 0 ] || fail "the Linux trv4-poll exited with $linux_status"
[ "$windows_status" = 0 ] || fail "trv4-poll.exe exited with $windows_status"

# The modem that is not there, left out: the port's text holds the system's reason ("No such
# file or directory", "File not found") and one period after it, as any text of a port that
# does not open.
absent_text() {
    printf '%s\n' "trv4-poll: the modem on $1 is left out of this run, its meters go to the" \
        "other modems: Не удалось открыть порт $1: [^.]+[^. ]\. Такого устройства нет: проверьте," \
        "подключён ли адаптер и верно ли указано имя порта\." | paste -sd ' '
}
grep -qxE "$(absent_text "$work/no-modem")" "$work/linux.err" ||
    fail "the Linux trv4-poll did not tell of the modem that is not there as expected"
tr -d '\r' <"$work/windows.err" | grep -qxE "$(absent_text "$absent_com")" ||
    fail "trv4-poll.exe did not tell of the modem that is not there as expected"

# The calls as trv4-poll.exe names them, on its own ports.
com_pattern="COM($com|$((com + 1)))"
length='for 00:00:[0-9][0-9]'
expected_lines=(
    "^21 dial \+79000000001: completed; current, hourly \+6; call: connected on $com_pattern $length\$"
    "^22 \(котельная\) dial \+79000000002: completed; current, daily \+4, changes \+2; calls: busy on $com_pattern, connected on $com_pattern $length\$"
    "^23 dial \+79000000003: completed; hourly \+6; call: connected on $com_pattern $length\$"
    "^3 meters: 3 completed, 0 not completed\$"
)
[ "$(wc -l <"$work/windows.lines")" = 4 ] || fail "trv4-poll.exe's summary is not four lines"
for i in 0 1 2 3; do
    sed -n "$((i + 1))p" "$work/windows.lines" | grep -qE "${expected_lines[$i]}" ||
        fail "trv4-poll.exe's summary line $((i + 1)) is not /${expected_lines[$i]}/"
done
# Both summaries alike, the modems' ports and the calls' lengths masked.
mask() {
    sed -E -e "s#(${1//./\\.}|${2//./\\.})#<modem>#g" -e 's/for [0-9:]{8}/for <length>/g' \
        "$work/$3.lines"
}
mask "${linux_modems[0]}" "${linux_modems[1]}" linux >"$work/linux.masked"
mask "${coms[0]}" "${coms[1]}" windows >"$work/windows.masked"
diff "$work/linux.masked" "$work/windows.masked" || fail "the summaries differ"
echo "the summaries are alike"

# The pools stopped, each tells what its modems saw and what each number was dialled for.
for side in linux windows; do
    pid=${pool_pid[$side]}
    kill "$pid"
    wait "$pid" || fail "the $side pool did not stop cleanly"
    unset "pool_pid[$side]"
    tail -n +3 "$work/$side.out" >"$work/$side.report"
    echo "--- the $side pool saw:"
    cat "$work/$side.report"
    python3 - "$work/$side.report" <<'PY' || fail "the $side pool's calls are not as expected"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
modems = [l for l in lines if l.startswith("/")]
numbers = {l.split(" ", 1)[0]: l.split(" ", 1)[1] for l in lines if l.startswith("+")}
problems = []
expected = {
    "+79000000001": "calls: connected ath",
    "+79000000002": "calls: busy, connected ath",
    "+79000000003": "calls: connected ath",
}
if numbers != expected:
    problems.append(f"the numbers were dialled for {numbers}, not {expected}")
dialled = connected = 0
for line in modems:
    seen = re.fullmatch(r"\S+ calls: (\d+) dialled, (\d+) connected; ended:((?: \S+)*)", line)
    if not seen:
        problems.append(f"no modem's line: {line}")
        continue
    ends = seen.group(3).split()
    # Each connected call hung up with ATH; nothing broken off or left up.
    if ends != ["ath"] * int(seen.group(2)):
        problems.append(f"not every call hung up with ATH: {line}")
    if int(seen.group(2)) == 0:
        problems.append(f"a modem carried no call: {line}")
    dialled += int(seen.group(1))
    connected += int(seen.group(2))
if len(modems) != 2 or (dialled, connected) != (4, 3):
    problems.append(f"{len(modems)} modems, {dialled} calls dialled, {connected} connected")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
done

# The stores alike but for the times and the modems' ports.
. "$(dirname "$0")/store-text.sh"
for side in linux windows; do store_text "$work/$side/readings.sqlite" >"$work/$side.txt"; done
echo "stores: $(wc -l <"$work/linux.txt") / $(wc -l <"$work/windows.txt") rows," \
    "$(grep -c '^call|' "$work/windows.txt") calls"
if ! diff "$work/linux.txt" "$work/windows.txt" >"$work/stores.diff"; then
    head -n 20 "$work/stores.diff" >&2
    fail "the stores differ"
fi
[ "$(grep -c '^run|2[123]|completed|$' "$work/windows.txt")" = 3 ] ||
    fail "not one completed run per meter: $(grep '^run' "$work/windows.txt")"
echo "the stores are equal"

# query SIDE SQL: one value from a store.
query() { sqlite3 -batch "$work/$1/readings.sqlite" "$2"; }
for side in linux windows; do
    if [ "$side" = linux ]; then ports=("${linux_modems[@]}"); else ports=("${coms[@]}"); fi
    modems=$(query "$side" "SELECT group_concat(modem, ' ') FROM
        (SELECT DISTINCT modem FROM calls WHERE result = 'connected' ORDER BY modem)")
    own=$(printf '%s\n' "${ports[@]}" | LC_ALL=C sort | paste -sd ' ')
    [ "$modems" = "$own" ] || fail "the $side store's calls connected on '$modems', not '$own'"
    # A dial-up meter's run is on the modem of its last call.
    [ "$(query "$side" "SELECT count(*) FROM runs JOIN calls USING (run_id)
           WHERE calls.call_id = (SELECT max(call_id) FROM calls AS c WHERE c.run_id = runs.run_id)
             AND runs.port = calls.modem")" = 3 ] || fail "the $side store's runs name other ports"
    pause=$(query "$side" "SELECT round((julianday(again.placed) - julianday(busy.ended))
                                        * 86400, 3)
        FROM calls AS busy JOIN calls AS again USING (run_id)
        WHERE busy.result = 'busy' AND again.result = 'connected'")
    echo "$side: the busy meter called again $pause s after its busy call ended"
    python3 -c "import sys; sys.exit(0 if float('$pause') >= $retry_pause_s - 0.002 else 1)" ||
        fail "the $side poll called the busy meter again before its retry pause"
done
