#!/usr/bin/env bash
# Starts the real quillon-headless with a fresh data folder, talks to it with
# curl as a page would, and stops it with SIGTERM.
set -euo pipefail
binary=$1
work=$(mktemp -d)
pid=""
stream=""
trap 'kill "$pid" $stream 2>/dev/null || true; rm -rf "$work"' EXIT

. "$(dirname "$0")/launch.sh"
launch

state=$(curl -sf -X POST -H "X-Quillon-Token: $token" -d '{}' "$base/invoke/get_game_state")
echo "$state" | grep -q '"hero":"Tariq"' || { echo "unexpected state: $state"; exit 1; }

for how in "" "?token=$token"; do
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$base/invoke/get_game_state$how")
  [ "$status" = 403 ] || { echo "request without the token header answered $status"; exit 1; }
done

# Pages and scripts need no token, and nothing sets a cookie.
# Read whole before matching: grep -q stops reading early, and with pipefail the
# writer's broken pipe would count as a failure.
page=$(curl -sf "$url") || { echo "index.html not served"; exit 1; }
grep -q 'bridge-http.js' <<<"$page" || { echo "index.html does not load the bridge"; exit 1; }
curl -sfD "$work/headers" "$base/bridge-http.js" -o /dev/null || { echo "script not served without token"; exit 1; }
if grep -qi '^set-cookie' "$work/headers"; then echo "a cookie was set"; exit 1; fi

# An event reaches an open stream.
curl -sN -H "X-Quillon-Token: $token" "$base/events" >"$work/events" &
stream=$!
for _ in $(seq 1 100); do grep -q '^id: ' "$work/events" && break; sleep 0.05; done
curl -sf -X POST -H "X-Quillon-Token: $token" -d '{"settingsJson":"{\"mini_show_hp\":false}"}' \
  "$base/invoke/save_ui_settings" >/dev/null
for _ in $(seq 1 100); do grep -q 'settings-changed' "$work/events" && break; sleep 0.05; done
grep -q '^data: {"event":"settings-changed"' "$work/events" || { echo "no event on the stream"; cat "$work/events"; exit 1; }

# A second instance cannot share the port.
status=0
QUILLON_PORT=$port APPDATA="$work/second" timeout 20 "$binary" 2>"$work/second.stderr" >/dev/null || status=$?
[ "$status" = 1 ] || { echo "second instance ended with $status"; cat "$work/second.stderr"; exit 1; }
grep -q "^\[headless\] cannot listen on 127.0.0.1:$port: address in use$" "$work/second.stderr" ||
  { echo "no clear message from the second instance"; cat "$work/second.stderr"; exit 1; }

grep -q '\[startup\] Quillon launching' "$work/appdata/quillon/debug.log" || { echo "debug.log lacks start-up line"; exit 1; }
[ ! -s "$work/stdout" ] || { echo "wrote to standard output:"; cat "$work/stdout"; exit 1; }

# Where signals cannot reach the program (Windows), closing the main window ends it.
if [ -n "${QUILLON_STOP_BY_CLOSE:-}" ]; then call close_main_window "{}" >/dev/null || true; else kill -TERM "$pid"; fi
wait "$pid"
echo "ok"
