#!/usr/bin/env bash
# Builds the Windows program with Debian's mingw-w64 and runs its tests under Wine:
#   - the core, trv4-read.exe, trv4-poll.exe (with SQLite, libsodium and cpp-httplib from
#     Debian's sources, Chart.js from Debian's package beside it) and the unit
#     tests that need no pseudo-terminal, in build-windows/ (everything that runs lands in bin/);
#   - readings under Wine through the Win32 serial backend against the Linux simulated meter,
#     their result files compared with those of the Linux build, and the meter killed
#     mid-archive; trv4-read.exe through the Winsock network port against the meter behind
#     its simulated serial device server (tcp:// and rfc2217:// on 127.0.0.1), compared alike;
#     trv4-read.exe --dial and the window calling through a COM port to the Linux simulated
#     modem (trv4-sim --modem), the files compared alike and every call seen hung up;
#   - trv4-poll.exe polling simulated meters on a COM port and over tcp:// twice, new records in
#     between, its store compared with the Linux trv4-poll's; trv4-poll.exe calling dial-up
#     meters through a pool of simulated modems on two COM ports, compared alike and every call
#     seen hung up; trv4-poll.exe listen called by the Linux simulated meter's modem, compared
#     with the Linux trv4-poll listen; trv4-poll.exe web from bin/ (Chart.js beside it), logged
#     into by a Linux curl over 127.0.0.1;
#   - the window against Qt 6 cross-built from Debian's own sources (tools/windows-qt.sh,
#     cached outside the repository; with Qt Charts, and so the chart window, when
#     TRV4_QTCHARTS_SOURCE names its source), its offscreen tests under Wine, and a screenshot
#     of the real window under Wine on Xvfb (build-windows/screenshots/window-wine.png);
#   - with the window, the setup program and a portable .zip (CPack: NSIS and ZIP,
#     packaging/windows/) in build-windows/, and the setup program installed, used and
#     removed in a fresh Wine prefix (wine_setup_program, with a picture of the chart window
#     in build-windows/screenshots/chart-wine.png).
# Installs what it needs (Debian packages) first.
#   TRV4_WINDOWS_UI=0       leave the window out (no Qt to build, no setup program)
#   TRV4_QTCHARTS_SOURCE    Qt Charts' source tarball (tools/windows-qt.sh)
#   WINDOWS_BUILD_DIR       build folder (default build-windows)
#   BUILD_DIR               the Linux build whose simulated meter the tests use (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
TRV4_WINDOWS=1 tools/install-deps.sh

start=$SECONDS
jobs=$(nproc)
host=${BUILD_DIR:-build}
case $host in /*) ;; *) host=$root/$host ;; esac
build=${WINDOWS_BUILD_DIR:-build-windows}
case $build in /*) ;; *) build=$root/$build ;; esac
ui=${TRV4_WINDOWS_UI:-1}

# The Linux side: the simulated meter and the Linux copies of the readings test and trv4-read.
# A build that is there already is used as it is configured (CI's is the sanitizer build of the
# test suite).
if [ -f "$host/CMakeCache.txt" ]; then
    cmake -S . -B "$host" >/dev/null
else
    cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV4_WERROR=ON >/dev/null
fi
cmake --build "$host" -j"$jobs" --target trv4-sim meter_readings trv4-read trv4-poll
echo "Linux side: $((SECONDS - start)) s"

# libcsv has no Windows package: Debian's source, built by the cross build itself.
cache=${TRV4_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/trv4-monitor}
libcsv=$cache/libcsv-src
if [ ! -f "$libcsv/libcsv.c" ]; then
    tools/debian-source.sh libcsv "$libcsv"
fi
# SQLite neither: Debian's source holds the separate files, from which its own build (the
# host compiler and tclsh) makes the amalgamation, sqlite3.c and sqlite3.h, which the cross
# build compiles.
sqlite=$cache/sqlite3-amalgamation
if [ ! -f "$sqlite/sqlite3.c" ] || [ ! -f "$sqlite/sqlite3.h" ]; then
    sqlite_work=$(mktemp -d)
    tools/debian-source.sh sqlite3 "$sqlite_work/src"
    (cd "$sqlite_work" && mkdir made && cd made && ../src/configure --disable-tcl >configure.log &&
        make -j"$jobs" sqlite3.c >make.log) ||
        { cat "$sqlite_work"/made/*.log >&2; rm -rf "$sqlite_work"; exit 1; }
    rm -rf "$sqlite"
    mkdir -p "$sqlite"
    cp "$sqlite_work"/made/sqlite3.c "$sqlite_work"/made/sqlite3.h "$sqlite"/
    rm -rf "$sqlite_work"
fi

# The web console's libraries. libsodium: Debian's source, cross-built with its own autotools
# into a static library under the cache (its configure picks the code for the target itself).
sodium=$cache/libsodium-mingw
if [ ! -f "$sodium/lib/libsodium.a" ]; then
    sodium_work=$(mktemp -d)
    tools/debian-source.sh libsodium "$sodium_work/src"
    (cd "$sodium_work/src" && autoreconf -fi >"$sodium_work/autoreconf.log" 2>&1 && mkdir made &&
        cd made && ../configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
            --disable-shared --enable-static --prefix="$sodium_work/prefix" >configure.log 2>&1 &&
        make -j"$jobs" >make.log 2>&1 && make install >install.log 2>&1) ||
        { cat "$sodium_work"/*.log "$sodium_work"/src/made/*.log >&2; rm -rf "$sodium_work"; exit 1; }
    rm -rf "$sodium"
    mkdir -p "$cache"
    mv "$sodium_work/prefix" "$sodium"
    rm -rf "$sodium_work"
fi
# cpp-httplib: Debian's package splits the header and builds the rest as a Linux library; its
# source holds the whole header-only httplib.h, which the cross build compiles as it is.
httplib=$cache/cpp-httplib-src
if [ ! -f "$httplib/httplib.h" ]; then
    tools/debian-source.sh cpp-httplib "$httplib"
fi

qt_options=(-DTRV4_BUILD_UI=OFF -DTRV4_PACKAGE=OFF)
if [ "$ui" = 1 ]; then
    qt_start=$SECONDS
    qt=$(tools/windows-qt.sh | tail -n 1)
    echo "Qt for Windows ($qt): $((SECONDS - qt_start)) s"
    qt_options=(-DTRV4_BUILD_UI=ON -DTRV4_PACKAGE=ON -DCMAKE_PREFIX_PATH="$qt"
                -DCMAKE_FIND_ROOT_PATH="$qt" -DQT_HOST_PATH=/usr
                -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake")
fi

build_start=$SECONDS
# Line tables are all a backtrace under Wine needs; the setup program ships stripped files.
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DTRV4_WERROR=ON -DTRV4_CHECK_HEADERS=OFF \
    -DTRV4_HOST_BUILD="$host" -DTRV4_LIBCSV_SOURCE="$libcsv" -DTRV4_SQLITE_SOURCE="$sqlite" \
    -DTRV4_SODIUM_PREFIX="$sodium" -DTRV4_HTTPLIB_SOURCE="$httplib" \
    "${qt_options[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
echo "Windows build: $((SECONDS - build_start)) s"

if [ "$ui" = 1 ]; then
    package_start=$SECONDS
    rm -f "$build"/TRV4_Monitor-*-setup.exe "$build"/TRV4_Monitor-*-portable.zip
    (cd "$build" && cpack -G "NSIS;ZIP" >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
    for package in "$build"/TRV4_Monitor-*-setup.exe "$build"/TRV4_Monitor-*-portable.zip; do
        echo "$(basename "$package"): $(($(stat -c %s "$package") / 1024)) KiB"
    done
    echo "Setup program and zip: $((SECONDS - package_start)) s"
fi

test_start=$SECONDS
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
status=0
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 || status=$?
echo "Windows tests under Wine: $((SECONDS - test_start)) s"

if [ "$ui" = 1 ] && [ "$status" = 0 ]; then
    tools/windows-screenshot.sh "$build" || status=$?
fi
wineserver -k 2>/dev/null || true
echo "Windows in all: $((SECONDS - start)) s"
exit "$status"
