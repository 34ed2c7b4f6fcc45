# The arguments the trv4-poll.exe scripts share, read into sim, linux_poll, wine, com (default
# from the caller's com) and windows_poll, and checked. Sourced, with "$@".
script_name=$(basename "$0")
sim="" linux_poll="" wine="" com=${com:-}
while [ $# -gt 0 ]; do
    case $1 in
        --sim) sim=$2; shift 2 ;;
        --linux-poll) linux_poll=$2; shift 2 ;;
        --wine) wine=$2; shift 2 ;;
        --com) com=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "$script_name: unknown option $1" >&2; exit 2 ;;
    esac
done
windows_poll=${1:?$script_name: no trv4-poll.exe named}
[ -x "$sim" ] || { echo "$script_name: no simulated meter at '$sim'" >&2; exit 2; }
[ -x "$linux_poll" ] || { echo "$script_name: no Linux trv4-poll at '$linux_poll'" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "$script_name: sqlite3 is missing" >&2; exit 2; }
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
