#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer + UndefinedBehaviorSanitizer and runs the whole
# test suite; then builds it with ThreadSanitizer and runs the tests labelled "threaded"
# (trv4_add_test THREADED: serial link, exchange engine, readers). The window is left out of the
# TSan build, because Qt itself is not instrumented; threaded tests that need it are skipped
# there. Any sanitizer report fails the run.
#   SANITIZE_ASAN_DIR, SANITIZE_TSAN_DIR  build folders (default build-asan, build-tsan)
#   SANITIZE_ONLY  "address" or "thread" to run one half only
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
root=$PWD
jobs=$(nproc)
only=${SANITIZE_ONLY:-}
failed=()  # both halves run even when the first fails; the script fails at the end

if [ -z "$only" ] || [ "$only" = address ]; then
    build=${SANITIZE_ASAN_DIR:-build-asan}
    start=$SECONDS
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTRV4_WERROR=ON \
        -DTRV4_SANITIZE=address,undefined -DTRV4_BUILD_BENCH=OFF -DTRV4_CHECK_HEADERS=OFF >/dev/null
    cmake --build "$build" -j"$jobs"
    echo "ASan/UBSan build: $((SECONDS - start)) s"
    start=$SECONDS
    # Leaks of system libraries that Qt loads are suppressed by name in tools/lsan.supp.
    ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0 \
        ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 || failed+=(ASan/UBSan)
    echo "ASan/UBSan tests: $((SECONDS - start)) s"
fi

if [ -z "$only" ] || [ "$only" = thread ]; then
    build=${SANITIZE_TSAN_DIR:-build-tsan}
    start=$SECONDS
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTRV4_WERROR=ON -DTRV4_SANITIZE=thread \
        -DTRV4_BUILD_UI=OFF -DTRV4_BUILD_BENCH=OFF -DTRV4_CHECK_HEADERS=OFF >/dev/null
    cmake --build "$build" -j"$jobs"
    echo "TSan build: $((SECONDS - start)) s"
    start=$SECONDS
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir "$build" -L threaded --no-tests=error -j"$jobs" --output-on-failure \
        --timeout 300 || failed+=(TSan)
    echo "TSan tests: $((SECONDS - start)) s"
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "Sanitizer runs that failed: ${failed[*]}" >&2
    exit 1
fi
