#!/usr/bin/env bash
# Fetches and unpacks the source of a Debian package into a folder, without touching the
# machine's apt configuration or package lists: a private sources list with deb-src lines for
# the mirrors the machine already uses for its release (taken from /etc/apt/sources.list and
# /etc/apt/sources.list.d, one-line *.list and deb822 *.sources alike) and private state and
# cache folders serve this one command. Needs dpkg-dev.
# Usage: tools/debian-source.sh PACKAGE[=VERSION] DEST
# DEST is made anew; it holds the unpacked source tree when the script succeeds.
#   TRV4_APT_SOURCES  apt sources to read instead of the machine's (files, for tests)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PACKAGE[=VERSION] DEST" >&2; exit 2; }
spec=$1
dest=$2
package=${spec%%=*}

codename=$( . /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "the release's code name is not in /etc/os-release" >&2; exit 1; }
if [ -n "${TRV4_APT_SOURCES:-}" ]; then
    read -r -a source_files <<<"$TRV4_APT_SOURCES"
else
    source_files=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && source_files+=("$file")
    done
fi

# One "URI|signed-by" line per entry whose suites hold the release itself and whose components
# hold main; deb822 stanzas and one-line entries alike.
mirrors() {
    local file
    for file in "${source_files[@]}"; do
        case $file in
        *.sources)
            awk -v release="$codename" '
                function flush() {
                    if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " release " ") &&
                        (" " components " ") ~ / main /)
                        for (i = 1; i <= split(uris, list, " "); i++) print list[i] "|" signed
                    types = uris = suites = components = signed = enabled = ""
                }
                /^[ \t]*#/ { next }
                /^[ \t]*$/ { flush(); next }
                {
                    key = tolower($1); sub(/:$/, "", key)
                    value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                    if (key == "types") types = value
                    else if (key == "uris") uris = value
                    else if (key == "suites") suites = value
                    else if (key == "components") components = value
                    else if (key == "signed-by") signed = value
                    else if (key == "enabled") enabled = tolower(value)
                }
                END { flush() }' "$file"
            ;;
        *)
            awk -v release="$codename" '
                $1 != "deb" { next }
                {
                    signed = ""; field = 2
                    if ($2 ~ /^\[/) {
                        options = ""
                        for (; field <= NF; field++) { options = options " " $field; if ($field ~ /\]$/) break }
                        field++
                        if (match(options, /signed-by=[^] ]*/)) signed = substr(options, RSTART + 10, RLENGTH - 10)
                    }
                    uri = $field; suite = $(field + 1); main = 0
                    for (i = field + 2; i <= NF; i++) if ($i == "main") main = 1
                    if (suite == release && main) print uri "|" signed
                }' "$file"
            ;;
        esac
    done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
while IFS='|' read -r uri signed; do
    echo "deb-src [signed-by=${signed:-$keyring}] $uri $codename main"
done < <(mirrors | awk '!seen[$0]++') >"$work/sources.list"
[ -s "$work/sources.list" ] || {
    echo "no apt source for $codename main in ${source_files[*]:-/etc/apt}" >&2
    exit 1
}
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
