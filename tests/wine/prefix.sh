#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX ready and proves it with a trivial program. Now and then
# Wine leaves a fresh prefix unusable ("could not load kernel32.dll"); then what Wine printed
# goes to the log, and the prefix is made anew, once.
# Usage: prefix.sh WINE WINESERVER [--server SECONDS]
#   --server  leave a Wine server running for the tests that follow, in a session of its own
#             (a server started by a test gets that test's hang-up at its end), ending by
#             itself SECONDS after the last program
set -uo pipefail
wine=$1 wineserver=$2
shift 2
persist=""
[ "${1:-}" = --server ] && persist=$2
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
attempt() {
    "$wine" wineboot --init </dev/null >"$log" 2>&1 || return 1
    "$wineserver" -w
    # Wine's own services keep their output open: none for them.
    if [ -n "$persist" ]; then
        setsid "$wineserver" -p "$persist" </dev/null >/dev/null 2>&1
    fi
    "$wine" cmd /c echo trv4-prefix-ready </dev/null >>"$log" 2>&1 &&
        grep -q trv4-prefix-ready "$log"
}

for try in 1 2; do
    if attempt; then
        echo "Wine prefix $WINEPREFIX ready"
        exit 0
    fi
    echo "Wine prefix $WINEPREFIX, try $try, did not come up; Wine printed:"
    sed 's/^/    /' "$log"
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    rm -rf "$WINEPREFIX"
done
echo "the Wine prefix $WINEPREFIX does not come up" >&2
exit 1
