#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer + UndefinedBehaviorSanitizer and runs the whole
# test suite (tools/test.sh with SANITIZE); then builds it with ThreadSanitizer and runs the
# tests labelled "threaded" (trv4_add_test THREADED: serial link, exchange engine, readers). The
# window is left out of the TSan build, because Qt itself is not instrumented; threaded tests
# that need it are skipped there. Any sanitizer report fails the run.
#   SANITIZE_ASAN_DIR, SANITIZE_TSAN_DIR  build folders (default build-asan, build-tsan)
#   SANITIZE_ONLY  "address" or "thread" to run one half only
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
source tools/sanitizer-settings.sh
jobs=$(nproc)
only=${SANITIZE_ONLY:-}
failed=()  # both halves run even when the first fails; the script fails at the end

if [ -z "$only" ] || [ "$only" = address ]; then
    start=$SECONDS
    BUILD_DIR=${SANITIZE_ASAN_DIR:-build-asan} SANITIZE=address,undefined tools/test.sh ||
        failed+=(ASan/UBSan)
    echo "ASan/UBSan build and tests: $((SECONDS - start)) s"
fi

if [ -z "$only" ] || [ "$only" = thread ]; then
    build=${SANITIZE_TSAN_DIR:-build-tsan}
    start=$SECONDS
    cmake -S . -B "$build" "${sanitizer_build_type[@]}" -DTRV4_WERROR=ON -DTRV4_SANITIZE=thread \
        -DTRV4_BUILD_UI=OFF -DTRV4_BUILD_BENCH=OFF -DTRV4_CHECK_HEADERS=OFF >/dev/null
    # Only the programs the threaded tests run (and what they start).
    cmake --build "$build" -j"$jobs" --target threaded_tests
    echo "TSan build: $((SECONDS - start)) s"
    start=$SECONDS
    ctest --test-dir "$build" -L threaded --no-tests=error -j"$jobs" --output-on-failure \
        --timeout 300 || failed+=(TSan)
    echo "TSan tests: $((SECONDS - start)) s"
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "Sanitizer runs that failed: ${failed[*]}" >&2
    exit 1
fi
