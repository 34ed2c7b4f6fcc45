#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan + UBSan) and runs each for a bounded
# time on a copy of its seed corpus, so the committed corpus never grows. Fails when any target
# crashes, leaks, trips a sanitizer or one of its checks; the input that did it is kept in
# <build>/fuzz-artifacts/<target>/.
#   FUZZ_SECONDS  run time per target (default 30)
#   FUZZ_TARGETS  space-separated subset of the targets (default all)
#   FUZZ_JOBS     targets run at the same time (default: the number of cores)
#   FUZZ_BUILD_DIR  build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
TRV4_FUZZ=1 tools/install-deps.sh
root=$PWD
build=${FUZZ_BUILD_DIR:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
seconds=${FUZZ_SECONDS:-30}

if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
else
    targets=()
    for src in tests/fuzz/*Fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

start=$SECONDS
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV4_BUILD_FUZZ=ON \
    -DTRV4_BUILD_UI=OFF -DTRV4_BUILD_TESTS=OFF -DTRV4_BUILD_BENCH=OFF -DTRV4_CHECK_HEADERS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 ||
    { cat "$build/fuzz-build.log"; exit 1; }
echo "Fuzz build: $((SECONDS - start)) s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"

# Runs one target in its own folder; its exit status lands in $work/<target>/status.
run_target() {
    local t=$1
    rm -rf "${artifacts:?}/$t"
    mkdir -p "$work/$t/corpus" "$artifacts/$t"
    cp tests/fuzz/corpus/"$t"/* "$work/$t/corpus/" 2>/dev/null || true  # no seeds yet: start empty
    # -timeout: an input that takes seconds is a hang, which counts as a failure too.
    local status=0
    (cd "$work/$t" && "$build/tests/fuzz/$t" -max_len=1100 -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$t/" corpus) >"$work/$t/log" 2>&1 || status=$?
    echo "$status" >"$work/$t/status"
}

jobs=${FUZZ_JOBS:-$(nproc)}
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_target "$t" &
done
wait

failed=()
printf '%-26s %12s %10s  %s\n' target executions exec/s result
for t in "${targets[@]}"; do
    log="$work/$t/log"
    result=ok
    if [ "$(cat "$work/$t/status" 2>/dev/null)" != 0 ]; then
        result=FAILED
        failed+=("$t")
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    printf '%-26s %12s %10s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "$result"
done
for t in "${failed[@]}"; do
    echo "=== $t"
    grep -v -E '^#[0-9]+|^INFO:' "$work/$t/log" | tail -n 60
    for f in "$artifacts/$t"/*; do
        [ -f "$f" ] || continue
        echo "Input $f:"
        od -An -tx1 -v "$f" | head -n 20
    done
done
echo "Fuzzing: $((SECONDS - start)) s in all"
if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz targets that failed: ${failed[*]}" >&2
    exit 1
fi
