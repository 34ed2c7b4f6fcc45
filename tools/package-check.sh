#!/usr/bin/env bash
# Installs the package that tools/package.sh built, with apt-get like a user would, and runs
# the installed programs once against the installed simulated meter: the window offscreen,
# started by its menu entry's command with a home folder of its own, saves a picture of itself
# and quits; trv4-read, where the package has it, reads the meter's current data. Leaves the
# package installed.
#   PACKAGE_BUILD_DIR  where tools/package.sh put the package (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PACKAGE_BUILD_DIR:-build-package}
case $build in /*) ;; *) build=$PWD/$build ;; esac
debs=("$build"/trv4-monitor_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "no package in $build: run tools/package.sh first" >&2; exit 1; }

work=$(mktemp -d)
sim_pid="" listen_pid="" caller_pid="" web_pid=""
cleanup() {
    for pid in $sim_pid $listen_pid $caller_pid $web_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --reinstall "${debs[0]}" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get could not install ${debs[0]}"; }
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

/usr/bin/trv4-sim --link "$work/meter" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/meter" ] && break; sleep 0.1; done
[ -e "$work/meter" ] || fail "the installed trv4-sim did not start"

# The window as the menu starts it: the command of the desktop entry, from the home folder.
entry=$(grep -l '^Exec=TRV4_Monitor' /usr/share/applications/*.desktop) ||
    fail "no desktop entry starts TRV4_Monitor"
command=$(sed -n 's/^Exec=//p' "$entry")
mkdir -p "$work/home"
(cd "$work/home" && HOME="$work/home" QT_QPA_PLATFORM=offscreen TRV4_EXTRA_PORTS="$work/meter" \
    TRV4_SCREENSHOT="$work/window.png" timeout 60 $command) || fail "$command failed"
[ -s "$work/window.png" ] || fail "the window saved no picture of itself"
[ -d "$work/home/TRV4_Monitor/TXT" ] || fail "no TXT/ in ~/TRV4_Monitor"
[ ! -e "$work/home/TXT" ] || fail "TXT/ landed in the home folder"
cmp -s "$work/home/TRV4_Monitor/readme.txt" /usr/share/trv4-monitor/readme.txt ||
    fail "the info window's readme.txt is not in ~/TRV4_Monitor"

ran="$command, trv4-sim"

# A reading of current data with the command-line reader, where the package has it.
if [ -x /usr/bin/trv4-read ]; then
    mkdir "$work/read"
    /usr/bin/trv4-read --port "$work/meter" --serial 7 --year 2020 --dir "$work/read" current \
        </dev/null >"$work/read.out" || fail "trv4-read could not read the installed trv4-sim"
    compgen -G "$work/read/TXT/TRV-4_*/*_curr_*.txt" >/dev/null ||
        fail "trv4-read wrote no result file"
    ran="$ran, trv4-read"
fi

# The poller as a service: its units pass systemd-analyze verify, the timer is not enabled,
# its user reads serial ports, the example list is a private conffile; and the installed
# trv4-poll reads the installed trv4-sim into a store.
if [ -x /usr/bin/trv4-poll ]; then
    command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (apt-get install systemd)"
    units=/usr/lib/systemd/system
    systemd-analyze verify "$units/trv4-poll.service" "$units/trv4-poll.timer" \
        "$units/trv4-poll-listen.service" "$units/trv4-poll-listen.socket" \
        >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify failed"; }
    [ ! -e /etc/systemd/system/timers.target.wants/trv4-poll.timer ] ||
        fail "trv4-poll.timer is enabled by the installation"
    for unit in sockets.target.wants/trv4-poll-listen.socket \
        multi-user.target.wants/trv4-poll-listen.service; do
        [ ! -e "/etc/systemd/system/$unit" ] || fail "$unit is enabled by the installation"
    done
    grep -qx 'ExecStart=/usr/bin/trv4-poll listen /etc/trv4-monitor/meters.toml' \
        "$units/trv4-poll-listen.service" || fail "trv4-poll-listen.service runs something else"
    # Exposure as systemd-analyze security rates it: the call-in service faces the network and
    # opens no device, the poller needs serial ports. --threshold counts tenths.
    for unit_threshold in trv4-poll-listen.service:20 trv4-poll.service:25; do
        unit=${unit_threshold%:*}
        systemd-analyze security --offline=yes --threshold="${unit_threshold#*:}" "$units/$unit" \
            >"$work/security.log" 2>&1 ||
            { cat "$work/security.log"; fail "$unit is exposed more than its threshold allows"; }
        ran_scores="${ran_scores:-}${ran_scores:+, }$unit $(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")"
    done
    # Serial ports for the poller alone: its unit adds their group, the user is not in it.
    ! id -nG trv4-poll | grep -qw dialout || fail "the user trv4-poll itself is in dialout"
    grep -qx 'SupplementaryGroups=dialout' "$units/trv4-poll.service" ||
        fail "trv4-poll.service does not add the group dialout"
    ! grep -q '^SupplementaryGroups=\|^DeviceAllow=' "$units/trv4-poll-listen.service" ||
        fail "trv4-poll-listen.service is given groups or devices"
    grep -qx /etc/trv4-monitor/meters.toml /var/lib/dpkg/info/trv4-monitor.conffiles ||
        fail "meters.toml is not a conffile"
    [ "$(stat -c %a:%G /etc/trv4-monitor/meters.toml)" = 640:trv4-poll ] ||
        fail "meters.toml is not private to the service ($(stat -c %a:%G /etc/trv4-monitor/meters.toml))"
    printf 'store = "%s"\n[[meter]]\nserial = 7\nyear = 2020\nport = "%s"\nread = ["current", "daily"]\n' \
        "$work/poll.sqlite" "$work/meter" >"$work/meters.toml"
    /usr/bin/trv4-poll "$work/meters.toml" >"$work/poll.out" 2>&1 ||
        { cat "$work/poll.out"; fail "trv4-poll could not read the installed trv4-sim"; }
    grep -q "^7 $work/meter: completed" "$work/poll.out" || fail "trv4-poll: $(cat "$work/poll.out")"
    # The call-in service as its socket unit starts it: the installed trv4-sim calls the
    # socket systemd-socket-activate holds (a free loopback port), the installed trv4-poll listen
    # started with it reads the meter, and trv4-poll status shows the reading.
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'store = "%s"\nlisten_keep = false\n[[meter]]\nserial = 9\nyear = 2020\ncall_in_id = "M9"\nread = ["current"]\n' \
        "$work/listen.sqlite" >"$work/listen.toml"
    systemd-socket-activate -l "127.0.0.1:$port" /usr/bin/trv4-poll listen "$work/listen.toml" \
        >"$work/listen.out" 2>"$work/listen.err" &
    listen_pid=$!
    for _ in $(seq 50); do grep -q "Listening on" "$work/listen.err" && break; sleep 0.1; done
    /usr/bin/trv4-sim --call-in "127.0.0.1:$port" --id M9 --speed 0 >"$work/caller.out" 2>&1 &
    caller_pid=$!
    for _ in $(seq 100); do grep -q '^9 call-in://M9@' "$work/listen.out" && break; sleep 0.1; done
    kill "$caller_pid"
    wait "$caller_pid" 2>/dev/null || true
    caller_pid=""
    kill -TERM "$listen_pid"
    status=0
    wait "$listen_pid" || status=$?
    listen_pid=""
    [ "$status" = 0 ] || { cat "$work/listen.err"; fail "trv4-poll listen ended with status $status"; }
    grep -q '^9 call-in://M9@127.0.0.1:[0-9]*: completed' "$work/listen.out" ||
        { cat "$work/listen.out" "$work/listen.err"; fail "trv4-poll listen did not read the meter that called"; }
    /usr/bin/trv4-poll status "$work/listen.toml" >"$work/status.out" || true
    grep -q '^9  *M9  *disconnected .* completed$' "$work/status.out" ||
        { cat "$work/status.out"; fail "trv4-poll status does not show the reading"; }
    ran="$ran, trv4-poll (units verified; exposure $ran_scores), trv4-poll listen by socket activation"
fi

# The web console as its unit runs it: verified, not enabled, no devices or groups, exposure at
# most the call-in service's; the installed trv4-poll web over the store of the poll above, in
# a folder it may not write to (as the unit's ReadOnlyPaths= has it, where the mount namespace
# can be had), logs in a user made by --add-user with curl and gets the fleet, Debian's
# Chart.js and the metrics.
web_unit=/usr/lib/systemd/system/trv4-poll-web.service
if [ -f "$web_unit" ]; then
    systemd-analyze verify "$web_unit" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log"; fail "systemd-analyze verify trv4-poll-web.service failed"; }
    [ ! -e /etc/systemd/system/multi-user.target.wants/trv4-poll-web.service ] ||
        fail "trv4-poll-web.service is enabled by the installation"
    grep -qx 'ExecStart=/usr/bin/trv4-poll web /etc/trv4-monitor/meters.toml' "$web_unit" ||
        fail "trv4-poll-web.service runs something else"
    ! grep -q '^SupplementaryGroups=\|^DeviceAllow=\|^StateDirectory=\|^ReadWritePaths=' "$web_unit" ||
        fail "trv4-poll-web.service is given groups, devices or a folder to write"
    grep -qx 'ReadOnlyPaths=/var/lib/trv4-monitor' "$web_unit" ||
        fail "trv4-poll-web.service does not keep the store's folder read-only"
    systemd-analyze security --offline=yes --threshold=20 "$web_unit" >"$work/security.log" 2>&1 ||
        { cat "$work/security.log"; fail "trv4-poll-web.service is exposed more than its threshold allows"; }
    web_score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
    dpkg-query -W -f='${Depends}' trv4-monitor | grep -qw libjs-chart.js ||
        fail "the package does not depend on libjs-chart.js"

    mkdir "$work/web"
    cp "$work/poll.sqlite"* "$work/web/"
    printf 'store = "%s"\n[[meter]]\nserial = 7\nyear = 2020\nport = "%s"\n' \
        "$work/web/poll.sqlite" "$work/meter" >"$work/web/meters.toml"
    printf 'web-check-password\n' | /usr/bin/trv4-poll web "$work/web/meters.toml" --add-user checker \
        >"$work/add-user.out" 2>&1 || { cat "$work/add-user.out"; fail "trv4-poll web --add-user failed"; }
    [ "$(stat -c %a "$work/web/web-users")" = 600 ] || fail "the users file is not 0600"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    read_only=""
    if unshare -m true 2>/dev/null; then
        read_only="; the store's folder read-only"
        unshare -m sh -c 'mount --bind -o ro "$1" "$1" && shift && exec "$@"' sh "$work/web" \
            /usr/bin/trv4-poll web "$work/web/meters.toml" --listen "127.0.0.1:$port" \
            >"$work/web.out" 2>"$work/web.err" &
    else
        /usr/bin/trv4-poll web "$work/web/meters.toml" --listen "127.0.0.1:$port" \
            >"$work/web.out" 2>"$work/web.err" &
    fi
    web_pid=$!
    origin="http://127.0.0.1:$port"
    for _ in $(seq 100); do curl -fso /dev/null "$origin/login" && break; sleep 0.1; done
    curl -fso /dev/null "$origin/login" || { cat "$work/web.err"; fail "trv4-poll web does not answer"; }
    # Logged in: a 303 with the session cookie, which then opens the fleet.
    code=$(curl -s -o /dev/null -w '%{http_code}' -c "$work/cookies" \
        --data-urlencode user=checker --data-urlencode password=web-check-password \
        --data-urlencode next=/ "$origin/login")
    [ "$code" = 303 ] || { cat "$work/web.err"; fail "logging in answered $code, not 303"; }
    grep -q 'trv4_session' "$work/cookies" || fail "logging in set no session cookie"
    curl -fs -b "$work/cookies" "$origin/" >"$work/fleet.html" ||
        { cat "$work/web.err"; fail "the fleet page failed with the session"; }
    grep -q 'id="fleet"' "$work/fleet.html" && grep -q 'data-serial="7"' "$work/fleet.html" ||
        { cat "$work/fleet.html" "$work/web.err"; fail "the fleet page does not show meter 7"; }
    curl -fs -b "$work/cookies" "$origin/static/chart.js" >"$work/chart.js" ||
        fail "/static/chart.js failed"
    cmp -s "$work/chart.js" "$(realpath /usr/share/javascript/chart.js/chart.js)" ||
        cmp -s "$work/chart.js" "$(realpath /usr/share/javascript/chart.js/chart.min.js)" ||
        fail "/static/chart.js is not Debian's Chart.js"
    curl -fs -u checker:web-check-password "$origin/metrics" >"$work/metrics.txt" ||
        fail "/metrics refused the user's credentials"
    grep -q '^trv4_readings_total{result="completed"} 1$' "$work/metrics.txt" ||
        { cat "$work/metrics.txt"; fail "/metrics does not count the poll's reading"; }
    kill -TERM "$web_pid"
    wait "$web_pid" 2>/dev/null || true
    web_pid=""
    ran="$ran, trv4-poll web (unit verified; exposure $web_score$read_only)"
fi

echo "Package check: $ran ran from the installed package"
