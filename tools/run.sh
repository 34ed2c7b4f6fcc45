#!/usr/bin/env bash
# Builds the program and opens its window. Without a real meter (TRV4_PORT unset) it starts the
# simulated meter on a pseudo-terminal and lists that port first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${BUILD_DIR:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target TRV4_Monitor trv4-sim
workdir=${TRV4_WORKDIR:-$PWD/out}
mkdir -p "$workdir"
cp -f "$build/ui/readme.txt" "$workdir/" 2>/dev/null || true
sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${TRV4_PORT:-}" ]; then
    simout=$(mktemp)
    "$build/sim/trv4-sim" >"$simout" &
    sim_pid=$!
    for _ in $(seq 50); do [ -s "$simout" ] && break; sleep 0.1; done
    port=$(head -n 1 "$simout"); rm -f "$simout"
    [ -n "$port" ] || { echo "The simulated meter did not start" >&2; exit 1; }
    echo "Simulated meter on $port (access code ${TRV4_ACCESS_CODE:-00000})"
    export TRV4_EXTRA_PORTS="$port${TRV4_EXTRA_PORTS:+:$TRV4_EXTRA_PORTS}"
fi
cd "$workdir"
"$build/ui/TRV4_Monitor"
