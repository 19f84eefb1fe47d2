#!/usr/bin/env bash
# scripts/wine.sh --start leaves a Wine server running: once it returns,
# nothing it started may hold the caller's standard streams, or a caller
# that reads them to the end (a pipe, $(...)) waits for ever.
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
