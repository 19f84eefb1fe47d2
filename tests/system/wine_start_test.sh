#!/usr/bin/env bash
# scripts/wine.sh --start leaves a Wine server running: once it returns,
# nothing it started may hold the caller's standard streams, or a caller
# that reads them to the end (a pipe, $(...)) waits for ever. The Windows
# processes it starts, and theirs, run without address randomization where
# the system allows it.
#   wine_start_test.sh PREFIX    a Wine prefix of the test's own
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=$1
work=$WINEPREFIX-streams
mkdir -p "$work"
: >"$work/in"
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
"$root/scripts/wine.sh" --start <"$work/in" >"$work/out" 2>"$work/err"
held=$(find /proc/[0-9]*/fd -lname "$work/*" 2>/dev/null || true)
if [[ -n $held ]]; then
    echo "still held after wine.sh --start returned:" >&2
    for fd in $held; do
        pid=${fd#/proc/}
        pid=${pid%%/*}
        echo "  $(readlink "$fd") by $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline"))" >&2
    done
    exit 1
fi
echo "nothing holds the caller's streams"

# Wine's services, which wineboot started through Wine's CreateProcess
# (the Windows processes of the prefix: the server is a Linux program).
if setarch -R true 2>/dev/null; then
    services=0
    for environ in /proc/[0-9]*/environ; do
        grep -qzx "WINEPREFIX=$WINEPREFIX" "$environ" 2>/dev/null || continue
        dir=${environ%/environ}
        case $(readlink "$dir/exe") in
        */wine | */wine64 | */wine-preloader | */wine64-preloader) ;;
        *) continue ;;
        esac
        persona=$(cat "$dir/personality" 2>/dev/null) || continue
        if (((0x$persona & 0x0040000) == 0)); then # ADDR_NO_RANDOMIZE
            echo "randomized: $(tr '\0' ' ' <"$dir/cmdline")" >&2
            exit 1
        fi
        services=$((services + 1))
    done
    if ((services == 0)); then
        echo "no process of the prefix found" >&2
        exit 1
    fi
    echo "$services processes of the prefix, none randomized"
else
    echo "setarch -R is refused here: Wine runs randomized"
fi
