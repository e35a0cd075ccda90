#!/usr/bin/env bash
# The calibration commands of the real quillon-headless: without a display the
# overlay answers "Window failed" on the event stream; on a display (a private
# Xvfb) the overlay window comes up over the screen.
set -euo pipefail
binary=$1
work=$(mktemp -d)
pid=""
stream=""
xvfb=""
trap 'kill $pid $stream $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

. "$(dirname "$0")/launch.sh"

launch -u DISPLAY
curl -sN -H "X-Quillon-Token: $token" "$base/events" >"$work/events" &
stream=$!
for _ in $(seq 1 100); do grep -q '^id: ' "$work/events" && break; sleep 0.05; done

[ "$(call start_click_calibration '{"element":"hp_bar"}')" = null ] || { echo "start_click_calibration failed"; exit 1; }
for _ in $(seq 1 100); do grep -q 'calibration-done' "$work/events" && break; sleep 0.05; done
grep -q '^data: {"event":"calibration-done","payload":{"element":"hp_bar","error":"Window failed","ok":false}}$' \
  "$work/events" || { echo "no Window failed event"; cat "$work/events"; exit 1; }
[ "$(call check_cal_done '{}')" = '{"done":false,"ok":false}' ] || { echo "check_cal_done: $(call check_cal_done '{}')"; exit 1; }
grep -q '^\[cal-poll\] done=false ok=false$' "$work/stderr" || { echo "no poll line"; exit 1; }

diag=$(call get_pixel_diagnostics '{}')
echo "$diag" | grep -q '"sat_threshold":25.0' || { echo "diagnostics: $diag"; exit 1; }
[ "$(echo "$diag" | grep -o '"full_sat"' | wc -l)" = 16 ] || { echo "diagnostics: $diag"; exit 1; }
[ "$(call preview_detection_zones '{"element":"hp_bar"}')" = '{"error":"Game window not found"}' ] ||
  { echo "preview: $(call preview_detection_zones '{"element":"hp_bar"}')"; exit 1; }
kill -TERM "$pid" $stream
wait "$pid" || true
pid=""
stream=""

# On a display: the overlay comes up.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"
launch DISPLAY="$display"
[ "$(call start_click_calibration '{"element":"hp_bar"}')" = null ] || { echo "start_click_calibration failed"; exit 1; }
for _ in $(seq 1 100); do
  DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"Calibration"' && break
  sleep 0.05
done
DISPLAY=$display xwininfo -root -tree | grep -q '"Calibration": .*1024x768+0+0' ||
  { echo "no overlay window"; DISPLAY=$display xwininfo -root -tree; cat "$work/stderr"; exit 1; }
for _ in $(seq 1 100); do grep -q 'Overlay shown' "$work/stderr" && break; sleep 0.05; done
grep -q '^\[calibrate\] Overlay shown — draw on screen (element=hp_bar)$' "$work/stderr" ||
  { echo "no overlay line"; cat "$work/stderr"; exit 1; }

# Told to stop just as its display goes away: it still ends.
kill -TERM "$pid" "$xvfb"
for _ in $(seq 1 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
  echo "still running 20 s after its display went"
  cat "$work/stderr"
  kill -KILL "$pid"
  exit 1
fi
echo "ok"
