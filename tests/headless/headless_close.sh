#!/usr/bin/env bash
# The window commands act on quillon-headless's virtual windows, and
# close_main_window saves the geometry and ends the process with status 0.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/appdata/quillon"
printf '{"main_x": 40, "main_y": 50, "window_mode": "both"}' >"$work/appdata/quillon/ui_settings.json"
. "$(dirname "$0")/launch.sh"
launch

grep -q '^\[mini\] Mini window created at (' "$work/stderr" || { echo "no mini window"; cat "$work/stderr"; exit 1; }
[ "$(call set_window_mode '{"mode":"mini"}')" = null ] || { echo "set_window_mode failed"; exit 1; }
call resize_mini_window '{"height":300}' >/dev/null
grep -q '^\[resize_mini\] height=300$' "$work/stderr" || { echo "no resize line"; cat "$work/stderr"; exit 1; }

call close_main_window '{}' >/dev/null || true
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || { echo "exit status $status"; cat "$work/stderr"; exit 1; }
grep -q '^\[window\] saved state: main=(40,50,1100,685) mini=(' "$work/stderr" || { echo "no saved-state line"; cat "$work/stderr"; exit 1; }
grep -q '"main_x": 40' "$work/appdata/quillon/ui_settings.json" || { echo "geometry not written"; exit 1; }
[ ! -s "$work/stdout" ] || { echo "wrote to standard output"; exit 1; }
echo "ok"
