#!/usr/bin/env bash
# Starts the real quillon-headless with a fresh data folder, talks to it with
# curl as a page would, and stops it with SIGTERM.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

APPDATA="$work/appdata" "$binary" 2>"$work/stderr" >"$work/stdout" &
pid=$!

url=""
for _ in $(seq 1 200); do
  url=$(grep -Eo 'http://127\.0\.0\.1:[0-9]+/index\.html\?token=[0-9a-f]{64}' "$work/stderr" || true)
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "no URL printed"; cat "$work/stderr"; exit 1; }
base=${url%%/index.html*}
token=${url##*token=}

state=$(curl -sf -X POST -H "X-Quillon-Token: $token" -d '{}' "$base/invoke/get_game_state")
echo "$state" | grep -q '"hero":"Tariq"' || { echo "unexpected state: $state"; exit 1; }

status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$base/invoke/get_game_state")
[ "$status" = 403 ] || { echo "request without token answered $status"; exit 1; }

curl -sf "$url" | grep -q 'bridge-http.js' || { echo "index.html not served"; exit 1; }

grep -q '\[startup\] Quillon launching' "$work/appdata/quillon/debug.log" || { echo "debug.log lacks start-up line"; exit 1; }
[ ! -s "$work/stdout" ] || { echo "wrote to standard output:"; cat "$work/stdout"; exit 1; }

kill -TERM "$pid"
wait "$pid"
echo "ok"
