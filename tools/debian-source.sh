#!/usr/bin/env bash
# Fetches and unpacks the source of a Debian package (bookworm) into a folder, without
# touching the machine's apt configuration or package lists: a private sources list with one
# deb-src line and private state and cache folders serve this one command. Needs dpkg-dev.
# Usage: tools/debian-source.sh PACKAGE[=VERSION] DEST
# DEST is made anew; it holds the unpacked source tree when the script succeeds.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE[=VERSION] DEST" >&2; exit 2; }
spec=$1
dest=$2
package=${spec%%=*}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main" >"$work/sources.list"
options=(
    -o Dir::Etc::SourceList="$work/sources.list"
    -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$work/lists"
    -o Dir::Cache="$work/cache"
    -o APT::Sandbox::User=root
)
apt-get "${options[@]}" update -qq
(cd "$work/download" && apt-get "${options[@]}" source --download-only -qq "$spec" >/dev/null)
dsc=$(ls "$work"/download/"$package"_*.dsc)
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
dpkg-source --no-check -x "$dsc" "$dest" >/dev/null 2>&1
echo "$(basename "$dsc" .dsc) in $dest"
