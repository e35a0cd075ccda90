#!/usr/bin/env bash
# A second quillon.exe on the same data folder, under Wine with the browser
# stand-in: it ends with status 0 and the first one's minimised main window
# comes back.
#   desktop_second_start_wine.sh <quillon launcher> <browser-stand-in.exe>
set -euo pipefail
binary=$1
stand_in=$2
. "$(dirname "$0")/desktop_start_wine.sh"

until_state main 5 1
call minimize_main_window '{}' >/dev/null
until_state main 6 1

status=0
APPDATA="$work/appdata" timeout 60 "$binary" 2>"$work/second.stderr" >/dev/null || status=$?
[ "$status" = 0 ] || { echo "second start ended with $status"; cat "$work/second.stderr"; exit 1; }
grep -q '^\[startup\] Quillon is already running on this data folder' "$work/second.stderr" ||
  { echo "no line from the second start"; cat "$work/second.stderr"; exit 1; }
until_state main 6 0
until_state main 5 1
grep -q '\[startup\] another start asked for the main window' "$work/appdata/quillon/debug.log" ||
  { echo "the first copy did not hear it"; cat "$work/stderr"; exit 1; }
[ ! -e "$work/appdata/quillon/debug.log.1" ] || { echo "the second start moved the log"; exit 1; }

touch "$profiles/main/close"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || { echo "exit status $status"; cat "$work/stderr"; exit 1; }
echo "ok"
