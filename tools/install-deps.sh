#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (only the missing ones).
set -euo pipefail
packages=(cmake g++ make libgtest-dev googletest qt6-base-dev qt6-charts-dev libgl-dev libcli11-dev
          libcsv-dev libtomlplusplus-dev libsqlite3-dev sqlite3 xvfb xauth fonts-liberation
          fonts-wine fonts-dejavu-core)
# The PostgreSQL store and MQTT publishing, and the servers their tests start on loopback ports.
packages+=(libpqxx-dev libpq-dev libmosquitto-dev nlohmann-json3-dev postgresql-15 mosquitto)
# trv4-poll listen: the event loop for meters that call in (header-only), the switches of its
# readings' fibers (Boost.Context), and systemd's systemd-socket-activate, which passes it
# sockets in the tests as its socket unit does.
packages+=(libasio-dev libboost-context-dev systemd)
# A load balancer the listen tests start on loopback ports, passing calls on with a PROXY
# protocol header.
packages+=(haproxy)
# TLS on the listen addresses and in the simulated modem (OpenSSL), and the openssl command the
# tests make their certificates with.
packages+=(libssl-dev openssl)
# trv4-poll web: its HTTP server (header-only), the users file's password hashes, and Chart.js,
# which it serves from where Debian puts it. Its tests drive Debian's headless Chromium with
# chromedriver through Selenium (the system python3's), and start Prometheus on a loopback port.
packages+=(libcpp-httplib-dev libsodium-dev libjs-chart.js)
packages+=(chromium chromium-driver python3-selenium prometheus)
if [ "${TRV4_FUZZ:-0}" = 1 ]; then packages+=(clang libclang-rt-14-dev); fi
# The Debian package: dpkg-shlibdeps (dpkg-dev, file), icon pictures, validators, lintian, and
# curl, which logs in to the installed web console.
if [ "${TRV4_PACKAGE:-0}" = 1 ]; then
    packages+=(dpkg-dev file librsvg2-bin desktop-file-utils appstream lintian man-db systemd curl)
fi
# The Windows build: the mingw-w64 cross compiler, Wine, GoogleTest's sources, the tools that
# fetch and build Debian sources (tclsh for SQLite's amalgamation), what the screenshot under
# Xvfb takes, and the setup program: NSIS, the icon's pictures (librsvg2-bin) and its .ico
# (icoutils).
if [ "${TRV4_WINDOWS:-0}" = 1 ]; then
    packages+=(g++-mingw-w64-x86-64-posix wine64 ninja-build dpkg-dev python3 qt6-base-dev-tools
               tcl imagemagick xdotool nsis librsvg2-bin icoutils)
    # libsodium's source builds with its autotools; the web console serves Debian's Chart.js.
    packages+=(autoconf automake libtool libjs-chart.js)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
