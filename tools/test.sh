#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
#   BUILD_DIR  build folder (default build)
#   SANITIZE   sanitizers to build and run the suite under, e.g. address,undefined
#              (tools/sanitizer-settings.sh). CI runs the suite once so, rather than building
#              it twice.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build=${BUILD_DIR:-build}
sanitize=${SANITIZE:-}
if [ -n "$sanitize" ]; then
    source tools/sanitizer-settings.sh
    build_type=("${sanitizer_build_type[@]}")
else
    build_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$build" "${build_type[@]}" -DTRV4_WERROR=ON -DTRV4_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 300
