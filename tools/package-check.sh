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
sim_pid="" listen_pid="" caller_pid=""
cleanup() {
    for pid in $sim_pid $listen_pid $caller_pid; do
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

echo "Package check: $ran ran from the installed package"
