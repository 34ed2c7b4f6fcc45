#!/usr/bin/env bash
# trv4-read against the meter that with-meter.sh started (TRV4_TEST_PORT), for the Linux build
# or, with --wine WINE, the Windows one under Wine.
#   Without TRV4_TEST_VANISH: reads current data, then all four archives (or, with --archive,
#   the one named: hourly, daily, monthly or changes), and leaves the result files in
#   TRV4_TEST_OUT.
#   With TRV4_TEST_VANISH: reads the hourly archive and has the meter killed once a few
#   records are in; the reading must end with its failure text (exit status 1), the file must
#   hold the records read before, every line whole, and the process must not spin meanwhile.
#   With --dial NUMBER every reading calls NUMBER through the modem on the port; with
#   --refused STATUS TEXT as well, a reading of current data must end with exit status STATUS
#   and TEXT on standard error (a call that does not come about), its file still written.
# Usage: trv4-read.sh [--archive KIND] [--dial NUMBER [--refused STATUS TEXT]] [--wine WINE]
#        TRV4_READ
set -euo pipefail
archive=all
dial=() refused_status="" refused_text=""
while :; do
    case ${1:-} in
        --archive) archive=$2; shift 2 ;;
        --dial) dial=(--dial "$2"); shift 2 ;;
        --refused) refused_status=$2; refused_text=$3; shift 3 ;;
        *) break ;;
    esac
done
wine=()
if [ "${1:-}" = --wine ]; then
    wine=("$2")
    shift 2
fi
program=$1
unix_path() { local p=${1#Z:}; printf '%s' "${p//\\//}"; }
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
out=$(unix_path "${TRV4_TEST_OUT:?}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work
[ ${#wine[@]} -gt 0 ] && dir=$(windows_path "$work")
read_meter() {
    "${wine[@]}" "$program" --port "$TRV4_TEST_PORT" "${dial[@]}" --serial 7 --year 2020 \
        --dir "$dir" "$@"
}

if [ -n "$refused_status" ]; then
    status=0
    read_meter --quiet current >"$work/stdout" 2>"$work/stderr" || status=$?
    echo "exit status $status: $(cat "$work/stderr")"
    [ "$status" = "$refused_status" ] || { echo "expected exit status $refused_status" >&2; exit 1; }
    grep -qF -- "$refused_text" "$work/stderr" || { echo "expected: $refused_text" >&2; exit 1; }
    ls "$work"/TXT/TRV-4_007/007_curr_*.txt >/dev/null
    exit 0
fi

if [ -z "${TRV4_TEST_VANISH:-}" ]; then
    read_meter current
    read_meter "$archive"
    mkdir -p "$out"
    cp "$work"/TXT/TRV-4_007/* "$out"/
    exit 0
fi

vanish=$(unix_path "$TRV4_TEST_VANISH")
status=0
# Started here, not in a function, so that $! is the reading's own process (Wine's loader
# becomes the Windows process).
"${wine[@]}" "$program" --port "$TRV4_TEST_PORT" --serial 7 --year 2020 --dir "$dir" --quiet \
    hourly >"$work/stdout" 2>"$work/stderr" &
pid=$!
acks=0
while kill -0 "$pid" 2>/dev/null; do
    # Log lines end with a single CR; an ACK that asks for the next record is a line alone.
    acks=$(tr '\r' '\n' <"$work/TRV4_Monitor.log" 2>/dev/null | grep -c -- '<-- <ACK>$' || true)
    [ "$acks" -ge 3 ] && break
    sleep 0.05
done
# CPU time (user + system, clock ticks) of the reading from the kill to its end.
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0; }
touch "$vanish"
killed_at=$SECONDS
cpu_at_kill=$(ticks)
cpu_last=$cpu_at_kill
while kill -0 "$pid" 2>/dev/null; do
    cpu_last=$(ticks)
    sleep 0.2
done
wait "$pid" || status=$?
seconds=$((SECONDS - killed_at))
cpu=$(((cpu_last - cpu_at_kill) * 1000 / $(getconf CLK_TCK)))
echo "meter killed after $acks records; reading ended after $seconds s with status $status, $cpu ms of CPU meanwhile"
echo "its failure text: $(cat "$work/stderr")"
file=$(ls "$work"/TXT/TRV-4_007/007_h_*.txt)
python3 - "$file" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
lines = data.split(b"\r\n")
assert lines[-1] == b"", "the last line is not ended by CR LF"
records = [l for l in lines if l[:12].strip().isdigit()]
assert b"\r" not in b"".join(lines) and b"\n" not in b"".join(lines), "a line is cut"
print(f"the file holds {len(records)} records, every line whole")
assert len(records) >= 2, "the records read before the kill are missing"
PY
[ "$status" = 1 ] || { echo "expected exit status 1 (the reading failed)" >&2; exit 1; }
grep -q "Ошибка" "$work/stderr" || { echo "no failure text on standard error" >&2; exit 1; }
# The engine waits out its tries for seconds; a spinning receive loop would burn all of them.
[ "$cpu" -lt $((seconds * 100 + 300)) ] || { echo "the reading spun: $cpu ms of CPU" >&2; exit 1; }
