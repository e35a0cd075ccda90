#!/usr/bin/env bash
# quillon.exe under Wine with the browser stand-in in place of Microsoft Edge:
# its two windows open where the settings put them and show the served pages,
# the window commands reach the browser's windows, and closing the main
# window as a user would saves the geometry and ends the program.
#   desktop_wine.sh <quillon launcher> <browser-stand-in.exe>
set -euo pipefail
binary=$1
stand_in=$2
. "$(dirname "$0")/desktop_start_wine.sh"

until_state main 5 1
until_state mini 5 1
grep -q '^page HTTP/1.1 200 OK' "$profiles/main/stand-in.log" || { echo "main page not served"; cat "$profiles/main/stand-in.log"; exit 1; }
grep -q '^page HTTP/1.1 200 OK' "$profiles/mini/stand-in.log" || { echo "mini page not served"; exit 1; }
[ "$(state main 1) $(state main 2)" = "40 50" ] || { echo "main window at $(state main 1),$(state main 2)"; exit 1; }
until_state mini 7 1

[ "$(call set_window_mode '{"mode":"mini"}')" = null ] || { echo "set_window_mode failed"; exit 1; }
until_state main 5 0
call set_window_mode '{"mode":"both"}' >/dev/null
until_state main 5 1
call set_window_opacity '{"opacity":0.5}' >/dev/null
until_state main 8 128
call set_always_on_top '{"window":"mini","onTop":false}' >/dev/null
until_state mini 7 0
call minimize_main_window '{}' >/dev/null
until_state main 6 1
call show_main_window '{}' >/dev/null
until_state main 6 0

# The user closes the main window.
touch "$profiles/main/close"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || { echo "exit status $status"; cat "$work/stderr"; exit 1; }
grep -q "^\[shell\] window 'main' was closed$" "$work/stderr" || { echo "the close was not seen"; cat "$work/stderr"; exit 1; }
grep -q '^\[window\] saved state: main=(40,50,' "$work/stderr" || { echo "no saved-state line"; cat "$work/stderr"; exit 1; }
echo "ok"
