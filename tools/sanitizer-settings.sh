# Sourced by the scripts that build and run tests under sanitizers.
# The build: unoptimised, with line tables only (all that a report needs, and quicker to build).
sanitizer_build_type=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1)
# The run: any report ends the test that made it, and so fails the run. Leaks of system
# libraries that Qt loads are suppressed by name in tools/lsan.supp.
sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$sanitizer_root/tools/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
