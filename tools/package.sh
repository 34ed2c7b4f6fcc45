#!/usr/bin/env bash
# Builds the Debian package trv4-monitor_<version>_amd64.deb with CPack (dependencies from
# dpkg-shlibdeps) in a build folder of its own, and checks it: desktop-file-validate,
# appstreamcli validate, and lintian, which may warn (the README lists the warnings accepted)
# but not report errors. Prints the package's path last.
#   PACKAGE_BUILD_DIR  build folder (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
TRV4_PACKAGE=1 tools/install-deps.sh
build=${PACKAGE_BUILD_DIR:-build-package}
case $build in /*) ;; *) build=$PWD/$build ;; esac

start=$SECONDS
# Built -O2 as the test suite builds it, with the hardening flags a package built by
# dpkg-buildpackage gets, but without debugging data (-g0 after dpkg's -g): CPack strips it.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV4_WERROR=ON -DTRV4_PACKAGE=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g0 -DNDEBUG" \
    -DTRV4_BUILD_TESTS=OFF -DTRV4_BUILD_BENCH=OFF -DTRV4_CHECK_HEADERS=OFF \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/trv4-monitor_*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/trv4-monitor_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "CPack made no trv4-monitor_*_amd64.deb" >&2; exit 1; }
deb=${debs[0]}
echo "Package build: $((SECONDS - start)) s"

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml
# --allow-root: CI runs as root, and lintian only reads the package.
lintian --allow-root --fail-on error --info --display-level ">=warning" "$deb"
echo "$deb"
