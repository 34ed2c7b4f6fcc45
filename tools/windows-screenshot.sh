#!/usr/bin/env bash
# Takes a picture of the real Windows window under Wine on a virtual X server: Wine draws it
# in a desktop window of its own, with the simulated meter as COM5 listed by the registry as
# Windows lists its ports, and the port list dropped down.
# Usage: tools/windows-screenshot.sh [windows build folder] [output png]
#   (defaults: build-windows, <build>/screenshots/window-wine.png)
# Needs the Linux build's simulated meter (BUILD_DIR, default build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-windows}
case $build in /*) ;; *) build=$root/$build ;; esac
out=${2:-$build/screenshots/window-wine.png}
host=${BUILD_DIR:-build}
case $host in /*) ;; *) host=$root/$host ;; esac
program=$build/bin/TRV4_Monitor.exe
[ -f "$program" ] || { echo "no $program: build first (tools/windows.sh)" >&2; exit 1; }
for tool in xvfb-run import xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/windows.sh installs it)" >&2; exit 1; }
done
export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
cp "$root/ui/readme.txt" "$work/"
"$host/sim/trv4-sim" --link "$WINEPREFIX/dosdevices/com5" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done

cat >"$work/session.sh" <<EOF
set -eu
cd "$work"
# HARDWARE is rebuilt at every start of the Wine server; add the port as a serial driver would.
wine reg add 'HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM' /v '\\Device\\Serial4' /t REG_SZ \
    /d COM5 /f >/dev/null 2>&1
wine explorer /desktop=TRV4,780x660 "$(printf 'Z:%s' "$program" | tr / '\\\\')" &
for _ in \$(seq 120); do
    xdotool search --name 'Монитор параметров' >/dev/null 2>&1 && break
    sleep 0.5
done
sleep 3
# Drop the port list down: its arrow, where the window (centred on the fixed desktop) has it.
xdotool mousemove 445 116 click 1 || true
sleep 2
import -window root "$out"
wineserver -k
EOF
xvfb-run -a -s "-screen 0 780x660x24 -dpi 96" bash "$work/session.sh"
echo "$out"
