#!/usr/bin/env bash
# Starts the simulated meter (the Linux program) on a pseudo-terminal, makes it COM<n> of the
# Wine prefix and runs a Windows test program against it. Wine maps a dosdevices/com<n> link to
# any tty, a pseudo-terminal included. With --network the meter sits behind a simulated serial
# device server on 127.0.0.1 instead, which a Wine process reaches through Winsock.
#   --sim PATH       the Linux trv4-sim
#   --com N          COM port number to use (one per test that may run at the same time)
#   --network MODE   raw or rfc2217: the port is the server's address (tcp://, rfc2217://)
#   --records LIST   records in the hourly, daily, monthly and changes archives
#   --modem ARGS     the meter sits behind a simulated GSM modem on the pseudo-terminal
#                    (trv4-sim --modem ARGS, words split at blanks)
#   --calls TEXT     at the end, stop the modem and check the line it prints of the calls it
#                    saw ("calls: 2 dialled, 2 connected; ended: ath ath")
#   --compare CMD    first run this Linux build of the same program (words split at blanks)
#                    against the same meter, then compare the result files of both runs byte
#                    by byte (the reading date, the meter's clock and how long an archive
#                    took, under a minute, which tell the time, aside)
#   --vanish         kill the meter (SIGKILL) when the program creates $TRV4_TEST_VANISH
#   --keep DIR       copy the Windows program's result files to DIR
# The command after -- gets TRV4_TEST_PORT (COM<n> or the address) and TRV4_TEST_OUT;
# WINEPREFIX must be set.
set -euo pipefail
sim="" com=5 network="" records="6,4,3,2" compare="" vanish=0 keep="" modem="" calls=""
while [ $# -gt 0 ]; do
    case $1 in
        --sim) sim=$2; shift 2 ;;
        --com) com=$2; shift 2 ;;
        --network) network=$2; shift 2 ;;
        --records) records=$2; shift 2 ;;
        --modem) modem=$2; shift 2 ;;
        --calls) calls=$2; shift 2 ;;
        --compare) compare=$2; shift 2 ;;
        --vanish) vanish=1; shift ;;
        --keep) keep=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "with-meter.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -x "$sim" ] || { echo "with-meter.sh: no simulated meter at '$sim'" >&2; exit 2; }
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"

work=$(mktemp -d)
sim_pid="" watcher_pid=""
cleanup() {
    [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$network" ]; then
    "$sim" --speed 19200 --records "$records" --network "$network" \
        >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
else
    link="$WINEPREFIX/dosdevices/com$com"
    mkdir -p "$WINEPREFIX/dosdevices"
    rm -f "$link"
    modem_args=()
    [ -n "$modem" ] && read -r -a modem_args <<<"--modem $modem"
    "$sim" --speed 19200 --records "$records" "${modem_args[@]}" --link "$link" \
        >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do [ -s "$work/sim.out" ] && [ -L "$link" ] && break; sleep 0.05; done
fi
port=$(head -n 1 "$work/sim.out")
[ -n "$port" ] || { echo "the simulated meter did not start:" >&2; cat "$work/sim.err" >&2; exit 1; }
windows_port=COM$com
[ -n "$network" ] && windows_port=$port
echo "simulated meter on $port as $windows_port"

# Windows programs see the Linux file system as drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

if [ "$vanish" = 1 ]; then
    (while [ ! -e "$work/vanish" ]; do sleep 0.02; done; kill -9 "$sim_pid") &
    watcher_pid=$!
    export TRV4_TEST_VANISH
    TRV4_TEST_VANISH=$(windows_path "$work/vanish")
fi

if [ -n "$compare" ]; then
    echo "--- Linux build, $port"
    read -r -a compare_command <<<"$compare"
    TRV4_TEST_PORT=$port TRV4_TEST_OUT=$work/linux "${compare_command[@]}"
fi
echo "--- Windows build under Wine, $windows_port"
TRV4_TEST_PORT=$windows_port TRV4_TEST_OUT=$(windows_path "$work/windows") "$@"

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$work"/windows/* "$keep"/
fi
if [ "$vanish" = 1 ]; then
    # The wine server serves the port for the program: it must not spin either.
    echo "meter killed: $([ -e "$work/vanish" ] && echo yes || echo no)"
fi
if [ -n "$calls" ]; then
    kill "$sim_pid"
    wait "$sim_pid" || true
    sim_pid=""
    seen=$(sed -n 's/^calls: /&/p' "$work/sim.out")
    echo "the modem saw: $seen"
    [ "$seen" = "$calls" ] || { echo "expected: $calls" >&2; exit 1; }
fi
if [ -n "$compare" ]; then
    python3 - "$work/linux" "$work/windows" <<'PY'
import pathlib, re, sys
linux, windows = (pathlib.Path(p) for p in sys.argv[1:3])
# "Дата считывания: ..." and the meter's "Дата и время: ..." in code page 1251.
date = re.compile(rb"^(\xc4\xe0\xf2\xe0 \xf1\xf7\xe8\xf2\xfb\xe2\xe0\xed\xe8\xff: ).*\.\r$", re.M)
clock = re.compile(rb"^( *\xc4\xe0\xf2\xe0 \xe8 \xe2\xf0\xe5\xec\xff: ).*\r$", re.M)
# "Архив прочитан (00:00:SS)." A loaded machine or Wine may take a second longer.
took = re.compile(rb"^(\xc0\xf0\xf5\xe8\xe2 \xef\xf0\xee\xf7\xe8\xf2\xe0\xed \()00:00:\d\d(\)\.\r)$", re.M)
def by_kind(folder):
    return {re.sub(r"_\d{6}_\d{6}\.txt$", "", f.name): f for f in folder.glob("*.txt")}
a, b = by_kind(linux), by_kind(windows)
failed = sorted(set(a) ^ set(b))
for kind in failed:
    print(f"{kind}: only in {'Linux' if kind in a else 'Windows'} output")
for kind in sorted(set(a) & set(b)):
    x, y = a[kind].read_bytes(), b[kind].read_bytes()
    masked = lambda s: clock.sub(rb"\1<time>\r", date.sub(rb"\1<date>.\r", s))
    if x == y:
        verdict = "identical"
    elif masked(x) == masked(y):
        verdict = "identical but for the time of day (reading date, meter's clock)"
    elif took.sub(rb"\1<seconds>\2", masked(x)) == took.sub(rb"\1<seconds>\2", masked(y)):
        verdict = "identical but for the time of day and the seconds the archive took"
    else:
        verdict = "DIFFERENT"
        failed.append(kind)
    print(f"{kind}: {len(x)} / {len(y)} bytes, {verdict}")
if not a:
    print("no result files")
    failed.append("none")
sys.exit(1 if failed else 0)
PY
fi
