#!/bin/sh
# Renders the main window under a virtual X server and saves both pages as PNG, then the chart
# of a month of the simulated meter's hourly archive (744 records, read through the window:
# about a minute and a half, as each reply ends with the reader's 100 ms of silence).
# Usage: tools/screenshot.sh [build folder] [output folder]   (defaults: build, <build>/screenshots)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
program=$build/ui/TRV4_Monitor
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb)" >&2; exit 1; }

# The program creates TXT/ and reads readme.txt in its working folder: use a scratch one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
out=${2:-$build/screenshots}
mkdir -p "$out"
for page in 0 1; do
    case $page in 0) name=current ;; 1) name=archive ;; esac
    (cd "$work" && TRV4_SCREENSHOT="$out/window-$name.png" TRV4_SCREENSHOT_PAGE=$page \
        xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$program")
    echo "$out/window-$name.png"
done
chart=$build/ui/trv4-chart-screenshot
[ -x "$chart" ] || { echo "no $chart: build first" >&2; exit 1; }
(cd "$work" && xvfb-run -a -s "-screen 0 1280x900x24 -dpi 96" "$chart" "$out/chart-hourly.png" 744)
