#!/usr/bin/env bash
# SIGTERM ends quillon-headless even while start-up is stuck: here opening a
# FIFO that sits where debug.log should be, with nobody reading it.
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
  grep -q '^\[AppPaths\]' "$work/stderr" && break
  sleep 0.05
done
grep -q '^\[AppPaths\]' "$work/stderr" || { echo "start-up did not begin"; cat "$work/stderr"; exit 1; }
sleep 0.5
if grep -q 'http://127\.0\.0\.1' "$work/stderr"; then echo "start-up was not stuck"; cat "$work/stderr"; exit 1; fi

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
