#!/usr/bin/env bash
# A FIFO where debug.log should be, with nobody reading it, once held start-up
# up for good; now it is left alone: start-up goes on without a log file, and
# SIGTERM ends the program as usual.
set -euo pipefail
binary=$1
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/appdata/quillon"
mkfifo "$work/appdata/quillon/debug.log"
APPDATA="$work/appdata" "$binary" 2>"$work/stderr" >"$work/stdout" &
pid=$!

for _ in $(seq 1 200); do
  grep -q 'http://127\.0\.0\.1' "$work/stderr" && break
  sleep 0.05
done
grep -q 'http://127\.0\.0\.1' "$work/stderr" || { echo "start-up did not finish"; cat "$work/stderr"; exit 1; }
grep -q '^\[logger\] cannot open .*/debug.log as a regular file; logging to standard error only$' "$work/stderr" ||
  { echo "no line about the log"; cat "$work/stderr"; exit 1; }
[ -p "$work/appdata/quillon/debug.log" ] || { echo "the FIFO was replaced"; exit 1; }
[ ! -e "$work/appdata/quillon/debug.log.1" ] || { echo "the FIFO was moved"; exit 1; }

kill -TERM "$pid"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then echo "still running 5 s after SIGTERM"; cat "$work/stderr"; exit 1; fi
wait "$pid" || true
pid=""
grep -q '^\[headless\] signal 15, stopping$' "$work/stderr" || { echo "no signal line"; cat "$work/stderr"; exit 1; }
echo "ok"
