#!/usr/bin/env bash
# The setup program as a user gets it, in a fresh Wine prefix of its own:
#   1. it installs silently (/S) under Program Files, with a Start menu shortcut that starts the
#      installed window in the user's own folder, and an entry in the system's list of programs
#      (name, publisher, version, icon, size);
#   2. the installed trv4-poll.exe starts (what it loads came along); the installed trv4-read.exe
#      reads current data and all four archives from the Linux simulated meter on COM5, its
#      files byte-identical to the Linux trv4-read's (the reading date and the meter's clock
#      aside);
#   3. the installed window, started with the shortcut's command and a saved archive file on a
#      virtual X server, works in Documents\TRV4_Monitor and shows the file's chart (picture);
#   4. the uninstaller (/S) removes the programs, the shortcut and the entry, and leaves
#      Documents\TRV4_Monitor with the user's readings.
# Usage: setup-program.sh --setup EXE --wine WINE --wineserver WINESERVER --sim TRV4_SIM
#                         --linux-read TRV4_READ --prefix FOLDER --screenshot PNG
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
setup="" wine="" wineserver="" sim="" linux_read="" prefix="" screenshot=""
while [ $# -gt 0 ]; do
    case $1 in
        --setup) setup=$2 ;;
        --wine) wine=$2 ;;
        --wineserver) wineserver=$2 ;;
        --sim) sim=$2 ;;
        --linux-read) linux_read=$2 ;;
        --prefix) prefix=$2 ;;
        --screenshot) screenshot=$2 ;;
        *) echo "setup-program.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
[ -f "$setup" ] || { echo "no setup program at '$setup' (tools/windows.sh makes it with cpack)" >&2; exit 1; }
for tool in xvfb-run xdotool import python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/windows.sh installs it)" >&2; exit 1; }
done

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d
work=$(mktemp -d)
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "--- $*"; }

step "a fresh Wine prefix"
"$wineserver" -k 2>/dev/null || true
rm -rf "$prefix"
# Its Wine server in a session of its own: one started by a program here would take the hang-up
# of the simulated meter's pseudo-terminal.
bash "$here/prefix.sh" "$wine" "$wineserver" --server 600
# Wine links Documents to the Linux home folder; the test's readings stay in the prefix.
profile=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
[ -n "$profile" ] || fail "the prefix has no user profile"
documents=$profile/Documents
if [ -L "$documents" ] || [ ! -d "$documents" ]; then
    rm -f "$documents"
    mkdir -p "$documents"
fi
user_folder=$documents/TRV4_Monitor

step "silent install: $(basename "$setup") /S"
started=$SECONDS
"$wine" "$setup" /S </dev/null
echo "installed in $((SECONDS - started)) s"
installed="$prefix/drive_c/Program Files/TRV4_Monitor"
for file in bin/TRV4_Monitor.exe bin/trv4-read.exe bin/trv4-poll.exe bin/readme.txt bin/platforms/qwindows.dll \
    bin/Qt6Widgets.dll Uninstall.exe; do
    [ -f "$installed/$file" ] || fail "$file is not installed"
done
echo "installed: $(cd "$installed" && find . -type f | wc -l) files, $(du -sk "$installed" | cut -f1) KiB"

shortcut=$(find "$prefix/drive_c" -path '*Start Menu*' -name TRV4_Monitor.lnk | head -n 1)
[ -n "$shortcut" ] || fail "no Start menu shortcut"
echo "shortcut: ${shortcut#"$prefix"/}"
# The shortcut's target, arguments and icon (MS-SHLLINK: header, item list, link info, strings).
mapfile -t link < <(python3 - "$shortcut" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x01:
    at += 2 + struct.unpack_from("<H", data, at)[0]
target = ""
if flags & 0x02:
    size, _, info_flags, _, base_at = struct.unpack_from("<IIIII", data, at)
    if info_flags & 1:
        end = data.index(b"\0", at + base_at)
        target = data[at + base_at:end].decode("latin-1")
    at += size
strings = {}
for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "folder"), (0x20, "arguments"),
                  (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, at)[0]
        strings[name] = data[at + 2:at + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
        at += 2 + 2 * count
print(target)
print(strings.get("arguments", ""))
print(strings.get("icon", ""))
PY
)
target=${link[0]:-} arguments=${link[1]:-} icon=${link[2]:-}
echo "shortcut target: $target $arguments (icon $icon)"
[ "$target" = 'C:\Program Files\TRV4_Monitor\bin\TRV4_Monitor.exe' ] ||
    fail "the shortcut does not point at the installed program"
[ "$arguments" = --user-folder ] || fail "the shortcut does not ask for the user's folder"
[ "$icon" = "$target" ] || fail "the shortcut's icon is not the program's"

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TRV4_Monitor'
entry=$("$wine" reg query "$key" </dev/null 2>/dev/null | tr -d '\r')
echo "$entry"
for value in DisplayName Publisher DisplayVersion DisplayIcon EstimatedSize UninstallString; do
    grep -q "^ *$value " <<<"$entry" || fail "the list of programs has no $value"
done
grep -Eq '^ *EstimatedSize +REG_DWORD +0x0*[1-9a-f]' <<<"$entry" || fail "no size in the list of programs"

step "the installed trv4-poll.exe starts: what it loads came along"
poll_version=$("$wine" "$installed/bin/trv4-poll.exe" --version </dev/null 2>&1 | tr -d '\r') ||
    fail "the installed trv4-poll.exe does not start: $poll_version"
echo "$poll_version"
grep -q "^trv4-poll " <<<"$poll_version" || fail "trv4-poll.exe --version printed '$poll_version'"

step "the installed trv4-read.exe against the simulated meter on COM5"
bash "$here/with-meter.sh" --sim "$sim" --com 5 --records 6,4,3,2 \
    --compare "bash $here/trv4-read.sh $linux_read" \
    -- bash "$here/trv4-read.sh" --wine "$wine" "$installed/bin/trv4-read.exe"
# Three days of the hourly archive, for the chart.
bash "$here/with-meter.sh" --sim "$sim" --com 5 --records 72,4,3,2 --keep "$work/readings" \
    -- bash "$here/trv4-read.sh" --archive hourly --wine "$wine" "$installed/bin/trv4-read.exe"
archive=$(ls "$work"/readings/*_h_*.txt | head -n 1)
[ -f "$archive" ] || fail "no hourly archive file"

step "the installed window from the shortcut's command, with the saved hourly archive"
mkdir -p "$work/elsewhere"
archive_windows=$(printf 'Z:%s' "$archive" | tr / '\\')
cat >"$work/session.sh" <<SESSION
set -eu
cd "$work/elsewhere"
"$wine" explorer /desktop=TRV4,1100x760 '$target' $arguments '$archive_windows' </dev/null >/dev/null 2>&1 &
for _ in \$(seq 180); do
    xdotool search --name '^График' >/dev/null 2>&1 && break
    sleep 0.5
done
xdotool search --name '^График' >/dev/null 2>&1 || { echo "no chart window" >&2; exit 1; }
sleep 4
import -window root "$screenshot"
SESSION
mkdir -p "$(dirname "$screenshot")"
xvfb-run -a -s "-screen 0 1100x760x24 -dpi 96" bash "$work/session.sh" || fail "the window did not show the chart"
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
echo "picture: $screenshot"
[ -d "$user_folder/TXT" ] || fail "the window did not work in Documents\\TRV4_Monitor"
[ -f "$user_folder/readme.txt" ] || fail "no readme.txt for the info window in Documents\\TRV4_Monitor"
[ ! -e "$work/elsewhere/TXT" ] || fail "the window worked in the folder it was started in"
echo "the window worked in Documents\\TRV4_Monitor: $(ls "$user_folder" | tr '\n' ' ')"
touch "$user_folder/TXT/reading-of-the-user.txt"

step "silent uninstall: Uninstall.exe /S"
# The uninstaller runs on from a copy of itself in the temporary folder: wait for its work.
"$wine" "C:\\Program Files\\TRV4_Monitor\\Uninstall.exe" /S </dev/null
for _ in $(seq 120); do
    [ -e "$installed/Uninstall.exe" ] || [ -e "$installed/bin" ] || break
    sleep 0.5
done
[ ! -e "$installed/bin" ] || fail "the programs are still there: $(ls "$installed/bin" | head)"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
if "$wine" reg query "$key" </dev/null >/dev/null 2>&1; then fail "the entry is still in the list of programs"; fi
[ -f "$user_folder/TXT/reading-of-the-user.txt" ] || fail "the uninstaller removed the user's readings"
echo "uninstalled; Documents\\TRV4_Monitor kept: $(ls "$user_folder" | tr '\n' ' ')"
