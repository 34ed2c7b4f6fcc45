#!/usr/bin/env bash
# trv4-poll.exe web under Wine, run from the folder of the programs (Chart.js beside them, as
# the setup program installs it), over a store the Linux trv4-poll made from a simulated meter
# behind a serial device server on 127.0.0.1. A Linux client (curl) over 127.0.0.1 checks:
#   - trv4-poll.exe web --add-user takes the password as one line of standard input and writes
#     the users file, one "name:hash" line;
#   - a page without a session goes to the login, a wrong password is refused with its text,
#     the right one gives a session cookie;
#   - the fleet page shows the meter, and its hourly export is the same bytes as the Linux
#     trv4-poll export writes from the same store;
#   - /static/chart.js is Debian's Chart.js, byte for byte;
#   - Ctrl+C (Wine makes it of SIGINT) ends the server with status 0;
#   - a list with web_tls_cert is refused at the start, as this build has no TLS.
# Usage: trv4-poll-web.sh --sim TRV4_SIM --linux-poll TRV4_POLL --wine WINE
#        --chart-js CHART_JS -- TRV4_POLL_EXE
# WINEPREFIX must be set.
set -euo pipefail
chart_js=""
args=()
while [ $# -gt 0 ]; do
    case $1 in
        --chart-js) chart_js=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
. "$(dirname "$0")/poll-arguments.sh" "${args[@]}"
[ -f "$chart_js" ] || { echo "$script_name: no Chart.js at '$chart_js'" >&2; exit 2; }
command -v curl >/dev/null || { echo "$script_name: curl is missing" >&2; exit 2; }

work=$(mktemp -d)
pids=()
stop_all() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
fail() {
    for f in "$work"/*.err "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done >&2
    echo "FAILED: $*" >&2
    exit 1
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# The store: the Linux trv4-poll reads the meter over tcp:// once.
"$sim" --speed 19200 --seed 3 --records 6,4,3,2 --archive-end 2024-03-10,21:00:00 \
    --network raw >"$work/meter.out" 2>"$work/meter.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/meter.out" ] && break; sleep 0.05; done
meter_port=$(head -n 1 "$work/meter.out")
[ -n "$meter_port" ] || fail "the meter did not start"
cat >"$work/meters.toml" <<EOF
store = "readings.sqlite"

[[meter]]
serial = 31
year = 2020
port = '$meter_port'
label = "котельная"
read = ["current", "hourly", "daily"]
EOF
chmod 600 "$work/meters.toml"
"$linux_poll" --quiet "$work/meters.toml" </dev/null >"$work/poll.out" 2>"$work/poll.err" ||
    fail "the Linux trv4-poll failed"
list=$(windows_path "$work/meters.toml")

printf 'Пароль-1 web\n' | "$wine" "$windows_poll" web "$list" --add-user operator \
    >"$work/add-user.out" 2>"$work/add-user.err" || fail "trv4-poll.exe web --add-user failed"
grep -qE '^operator:\$argon2id\$' "$work/web-users" ||
    fail "the users file: $(cat "$work/web-users" 2>/dev/null)"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$wine" "$windows_poll" web "$list" --listen "127.0.0.1:$port" </dev/null \
    >"$work/web.out" 2>"$work/web.err" &
pids+=($!)
server=$!
base="http://127.0.0.1:$port"
up=""
for _ in $(seq 600); do
    if curl -s -o /dev/null --max-time 2 "$base/login"; then up=1; break; fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
[ -n "$up" ] || fail "trv4-poll.exe web does not answer on port $port"

# get NAME PATH [CURL OPTIONS]: the body in $work/NAME, the status printed.
get() {
    local name=$1 path=$2
    shift 2
    curl -s --max-time 30 -o "$work/$name" -D "$work/$name.headers" -w '%{http_code}' "$@" \
        "$base$path"
}

[ "$(get fleet-anonymous /)" = 303 ] || fail "the fleet page without a session was not sent to the login"
grep -qi '^location: /login' "$work/fleet-anonymous.headers" || fail "no way to the login"
[ "$(get wrong /login --data-urlencode user=operator --data-urlencode password=wrong)" = 401 ] ||
    fail "a wrong password was not refused"
grep -q 'Неверное имя или пароль' "$work/wrong" || fail "the refusal's text: $(cat "$work/wrong")"
[ "$(get login /login --data-urlencode user=operator --data-urlencode 'password=Пароль-1 web' \
    --data-urlencode next=/)" = 303 ] || fail "the right password was refused"
cookie=$(tr -d '\r' <"$work/login.headers" | grep -i '^set-cookie: trv4_session=' |
    sed -E 's/^[^:]*: *(trv4_session=[0-9a-f]+).*/\1/')
[ ${#cookie} = $((13 + 64)) ] || fail "no session cookie: $(cat "$work/login.headers")"

[ "$(get fleet / -H "Cookie: $cookie")" = 200 ] || fail "the fleet page did not answer 200"
grep -q '<tr data-serial="31"' "$work/fleet" || fail "the fleet page lacks the meter"
grep -q 'котельная' "$work/fleet" || fail "the fleet page lacks the meter's label"
grep -qi '^server-timing: app;dur=' "$work/fleet.headers" || fail "no Server-Timing"

[ "$(get hourly.csv /meter/31/hourly.csv -H "Cookie: $cookie")" = 200 ] ||
    fail "the hourly export did not answer 200"
"$linux_poll" export "$work/meters.toml" --serial 31 --archive hourly >"$work/linux-hourly.csv" \
    2>"$work/export.err" || fail "the Linux trv4-poll export failed"
cmp "$work/hourly.csv" "$work/linux-hourly.csv" || fail "the hourly export differs from trv4-poll export's"

[ "$(get chart.js /static/chart.js -H "Cookie: $cookie")" = 200 ] || fail "/static/chart.js did not answer 200"
cmp "$work/chart.js" "$chart_js" || fail "/static/chart.js is not Debian's Chart.js"
echo "fleet page $(wc -c <"$work/fleet") bytes, export $(wc -c <"$work/hourly.csv") bytes," \
    "chart.js $(wc -c <"$work/chart.js") bytes"

kill -INT "$server"
status=0
wait "$server" || status=$?
[ "$status" = 0 ] || fail "trv4-poll.exe web ended with status $status"
echo "trv4-poll.exe web stopped"

# This build has no TLS: a list asking for it is refused at the start, with the reason.
{
    head -n 1 "$work/meters.toml"
    printf 'web_tls_cert = "web.crt"\nweb_tls_key = "web.key"\n'
    tail -n +2 "$work/meters.toml"
} >"$work/tls.toml"
chmod 600 "$work/tls.toml"
status=0
timeout 60 "$wine" "$windows_poll" web "$(windows_path "$work/tls.toml")" --listen "127.0.0.1:$port" \
    </dev/null >"$work/tls.out" 2>"$work/tls.err" || status=$?
[ "$status" != 0 ] || fail "trv4-poll.exe web served a list with web_tls_cert"
grep -q 'has no TLS' "$work/tls.err" || fail "the refusal of TLS: $(cat "$work/tls.err")"
echo "a list with web_tls_cert refused: $(tr -d '\r' <"$work/tls.err" | head -n 1)"
