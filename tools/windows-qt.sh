#!/usr/bin/env bash
# Cross-builds Qt 6 for 64-bit Windows (mingw-w64, -posix compilers) from Debian's own qt6-base
# source (fetched by debian-source.sh), the same version as the Linux Qt whose tools (moc, rcc,
# uic) it uses as host tools.
# Only what the Windows build of the window, its tests and Qt Charts need: Core, Gui, Widgets,
# OpenGL, OpenGLWidgets, Test, the offscreen and windows platform plugins and the Vista style.
# It is what the setup program ships, so it is built for users: -O2, accessibility on (screen
# readers reach the window through UI Automation), complex text shaping on; no network, SQL,
# printing, PDF or rich-text formats, which nothing here uses. The result is installed
# into a cache folder outside the repository and reused while its version and configuration
# match; an interrupted build resumes, an incomplete install is rebuilt, and a second caller
# waits for a build that is under way (the CI starts one early, in the background).
# Qt Charts (for the chart window: line and scatter series only) is built from its source
# tarball when TRV4_QTCHARTS_SOURCE names one, against the Qt above and into the same folder,
# under a stamp of its own so that it is rebuilt without the base; without it the window is
# built without the chart window.
#   TRV4_QT_CACHE         cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/trv4-monitor)
#   TRV4_QTCHARTS_SOURCE  qtcharts-everywhere-src-<version>.tar.xz, the same version as the
#                         Qt above, with its sha256 in <file>.sha256 beside it
# Prints the install prefix as its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
[ -n "$host_version" ] || { echo "qt6-base-dev is not installed (tools/install-deps.sh)" >&2; exit 1; }
upstream=${host_version%%+*}
upstream=${upstream%%-*}
upstream=${upstream#*:}

cache=${TRV4_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/trv4-monitor}
prefix=$cache/qt-$upstream-mingw-posix
src=$cache/qt6-base-$upstream-src
build=$cache/qt6-base-$upstream-build
# Qt's installed CMake files name the toolchain file, so they get a copy that outlives this
# checkout (CI builds in a fresh clone).
toolchain=$cache/mingw-w64-x86_64.cmake

# The host Qt's CMake packages, in the machine's multiarch library folder.
host_cmake_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake
[ -f "$host_cmake_dir/Qt6/Qt6Config.cmake" ] || { echo "the host Qt's CMake files are not found" >&2; exit 1; }

# The configuration, as passed to CMake. Changing it changes the stamp, which forces a rebuild.
# Tablet events need wintab.h, which Debian's source does not ship. The windows platform plugin
# of 6.4 does not compile with OpenGL off, so OpenGL stays on (loaded at run time).
config=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release
    -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_opengl=ON -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF
    -DFEATURE_imageformatplugin=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
    -DFEATURE_sql_sqlite=OFF -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF
    -DFEATURE_accessibility=ON -DFEATURE_harfbuzz=ON -DFEATURE_style_windowsvista=ON
    -DFEATURE_pdf=OFF -DFEATURE_movie=OFF
    -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_system_textmarkdownreader=OFF
)
toolchain_sum=$(sha256sum <"$root/cmake/mingw-w64-x86_64.cmake" | cut -c1-16)
stamp_text="qt6-base $host_version directwrite-database-with-direct2d-only toolchain $toolchain_sum ${config[*]}"
stamp=$prefix/.trv4-qt-stamp
# One build at a time: a caller that finds one under way waits for it, then finds it cached.
mkdir -p "$cache"
exec 9>"$cache/qt-build.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] &&
    [ -f "$prefix/bin/Qt6Widgets.dll" ] && [ -f "$prefix/plugins/platforms/qwindows.dll" ] &&
    [ -f "$prefix/plugins/platforms/qoffscreen.dll" ] && [ -f "$prefix/bin/Qt6Test.dll" ] &&
    [ -f "$prefix/bin/Qt6OpenGLWidgets.dll" ] && [ -f "$prefix/plugins/styles/qwindowsvistastyle.dll" ]; then
    base_cached=1
else
    base_cached=0
fi

start=$SECONDS
if [ "$base_cached" = 0 ]; then
    for tool in x86_64-w64-mingw32-g++-posix ninja apt-get dpkg-source; do
        command -v "$tool" >/dev/null || { echo "$tool is missing (tools/windows.sh installs it)" >&2; exit 1; }
    done

    start=$SECONDS
    mkdir -p "$cache"
    cp "$root/cmake/mingw-w64-x86_64.cmake" "$toolchain"
    if [ ! -f "$src/.trv4-complete" ]; then
        # Prefer the exact version of the host Qt; the archive may have moved on within 6.4.2.
        "$root/tools/debian-source.sh" "qt6-base=$host_version" "$src" ||
            "$root/tools/debian-source.sh" qt6-base "$src"
        case $(dpkg-parsechangelog -l "$src/debian/changelog" -S Version) in
            "$upstream"*) ;;
            *) echo "Debian's qt6-base source is not Qt $upstream" >&2; exit 1 ;;
        esac
        # Qt 6.4 builds its DirectWrite font database into Gui only together with Direct2D, yet
        # the windows platform plugin offers it (-platform windows:fontengine=directwrite) whenever
        # DirectWrite 3 is there: with Direct2D off (nothing here needs it) the plugin would not
        # link. The plugin offers it under Gui's own condition; GDI fonts remain the default.
        sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
            "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
        touch "$src/.trv4-complete"
    fi
    echo "Qt source: $((SECONDS - start)) s"

    if [ ! -f "$build/.trv4-stamp" ] || [ "$(cat "$build/.trv4-stamp")" != "$stamp_text" ]; then
        rm -rf "$build"
        mkdir -p "$build"
        cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" "${config[@]}" >"$build/configure.log"
        echo "$stamp_text" >"$build/.trv4-stamp"
    fi
    configured=$SECONDS
    cmake --build "$build" -j"$(nproc)"
    built=$SECONDS
    rm -rf "$prefix"
    cmake --install "$build" >/dev/null
    echo "$stamp_text" >"$stamp"
    rm -rf "$build"
    echo "Qt for Windows built in $((built - configured)) s (configure and source $((configured - start)) s)"
fi

charts_source=${TRV4_QTCHARTS_SOURCE:-}
if [ -n "$charts_source" ]; then
    [ -f "$charts_source" ] || { echo "TRV4_QTCHARTS_SOURCE: there is no $charts_source" >&2; exit 1; }
    [ -f "$charts_source.sha256" ] || { echo "no $charts_source.sha256 beside the Qt Charts source" >&2; exit 1; }
    charts_sum=$(sha256sum <"$charts_source" | cut -d' ' -f1)
    if [ "$charts_sum" != "$(cut -d' ' -f1 "$charts_source.sha256")" ]; then
        echo "$charts_source does not match its sha256 ($charts_source.sha256)" >&2
        exit 1
    fi
    case $(basename "$charts_source") in
        qtcharts-everywhere-src-"$upstream".tar.*) ;;
        *) echo "$charts_source is not the source of Qt Charts $upstream" >&2; exit 1 ;;
    esac
    # QML and Quick are not in the Qt above; the host's must not be taken for them. The chart
    # window draws line and scatter series on value and date-time axes: the other kinds of
    # chart are left out, a third of the sources.
    charts_config=(
        -G Ninja
        -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
        -DQT_HOST_PATH=/usr
        -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir"
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Qml=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Quick=ON
        -DFEATURE_charts_area_chart=OFF -DFEATURE_charts_spline_chart=OFF
        -DFEATURE_charts_bar_chart=OFF -DFEATURE_charts_pie_chart=OFF
        -DFEATURE_charts_boxplot_chart=OFF -DFEATURE_charts_candlestick_chart=OFF
    )
    charts_stamp_text="qtcharts $charts_sum on $(sha256sum <"$stamp" | cut -c1-16) ${charts_config[*]}"
    charts_stamp=$prefix/.trv4-qtcharts-stamp
    if [ ! -f "$charts_stamp" ] || [ "$(cat "$charts_stamp")" != "$charts_stamp_text" ] ||
        [ ! -f "$prefix/bin/Qt6Charts.dll" ]; then
        charts_start=$SECONDS
        charts_src=$cache/qtcharts-$upstream-src
        charts_build=$cache/qtcharts-$upstream-build
        rm -rf "$charts_src" "$charts_build"
        mkdir -p "$charts_src" "$charts_build"
        tar -xf "$charts_source" -C "$charts_src" --strip-components=1
        "$prefix/bin/qt-cmake" -S "$charts_src" -B "$charts_build" \
            -DCMAKE_INSTALL_PREFIX="$prefix" "${charts_config[@]}" >"$charts_build/configure.log"
        cmake --build "$charts_build" -j"$(nproc)"
        cmake --install "$charts_build" >/dev/null
        echo "$charts_stamp_text" >"$charts_stamp"
        rm -rf "$charts_src" "$charts_build"
        echo "Qt Charts for Windows built in $((SECONDS - charts_start)) s"
    fi
fi

echo "$prefix"
