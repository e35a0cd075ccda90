#!/usr/bin/env bash
# One quillon-headless per data folder: a second start on the same folder
# exits with status 1 and one line, touching nothing there; another folder
# starts beside it; after the first is killed outright the next start works
# and keeps the killed run's log as debug.log.1.
set -euo pipefail
binary=$1
work=$(mktemp -d)
pid="" other=""
trap 'kill -9 $pid $other 2>/dev/null || true; rm -rf "$work"' EXIT

. "$(dirname "$0")/launch.sh"
folder=$work/appdata/quillon
mkdir -p "$folder"
printf 'yesterday'"'"'s problem\n' >"$folder/debug.log"
launch
first=$pid

grep -q "yesterday's problem" "$folder/debug.log.1" || { echo "the previous log was not kept"; ls -la "$folder"; exit 1; }
grep -q '\[startup\] Quillon launching' "$folder/debug.log" || { echo "no fresh log"; exit 1; }
names_before=$(cd "$folder" && ls -A | grep -v '^\.' | sort)
kept_before=$(cat "$folder/debug.log.1")

status=0
APPDATA="$work/appdata" timeout 20 "$binary" 2>"$work/second.stderr" >"$work/second.stdout" || status=$?
[ "$status" = 1 ] || { echo "second start ended with $status"; cat "$work/second.stderr"; exit 1; }
# Wine adds its own lines on some set-ups; the program's are exactly this one.
grep -qx '\[startup\] Quillon is already running on this data folder' "$work/second.stderr" ||
  { echo "no clear message from the second start"; cat "$work/second.stderr"; exit 1; }
extra=$(grep '^\[' "$work/second.stderr" | grep -v 'already running' || true)
[ -z "$extra" ] || { echo "the second start did more:"; echo "$extra"; exit 1; }
[ ! -s "$work/second.stdout" ] || { echo "the second start wrote to standard output"; exit 1; }
[ "$(cat "$folder/debug.log.1")" = "$kept_before" ] || { echo "the second start moved the log"; exit 1; }
[ "$(grep -c 'Quillon launching' "$folder/debug.log")" = 1 ] || { echo "the second start wrote to the log"; exit 1; }
[ "$(cd "$folder" && ls -A | grep -v '^\.' | sort)" = "$names_before" ] || { echo "the second start left files"; ls -la "$folder"; exit 1; }
# The first copy still answers.
[ "$(call get_game_state '{}' | grep -c '"hero":"Tariq"')" = 1 ] || { echo "the first copy stopped answering"; exit 1; }

# Another data folder is another program.
mkdir -p "$work/other"
APPDATA="$work/other" "$binary" 2>"$work/other.stderr" >/dev/null &
other=$!
for _ in $(seq 1 200); do grep -q 'http://127.0.0.1:' "$work/other.stderr" && break; sleep 0.05; done
grep -q 'http://127.0.0.1:' "$work/other.stderr" || { echo "another folder did not start"; cat "$work/other.stderr"; exit 1; }

if [ -n "${QUILLON_STOP_BY_CLOSE:-}" ]; then
  # Signals do not reach the Windows program: it ends through its close command.
  call close_main_window '{}' >/dev/null || true
  wait "$first" || true
  curl -s -X POST -H "X-Quillon-Token: $(grep -Eo 'token=[0-9a-f]{64}' "$work/other.stderr" | cut -d= -f2)" -d '{}' \
    "$(grep -Eo 'http://127\.0\.0\.1:[0-9]+' "$work/other.stderr" | head -1)/invoke/close_main_window" >/dev/null || true
else
  # Killed outright: the system drops the lock with the process.
  kill -9 "$first"
  wait "$first" 2>/dev/null || true
  kill -TERM "$other"
fi
wait "$other" || true
other=""

launch
grep -q '\[startup\] Quillon launching' "$folder/debug.log.1" || { echo "the killed run's log was not kept"; exit 1; }
if [ -n "${QUILLON_STOP_BY_CLOSE:-}" ]; then call close_main_window '{}' >/dev/null || true; else kill -TERM "$pid"; fi
wait "$pid"
echo "ok"
