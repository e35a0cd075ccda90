# Sourced by the quillon.exe scripts. Expects `binary` and `stand_in` set:
# starts the program on a fresh data folder with the browser stand-in in place
# of Edge, its main window at 40,50 and both windows shown; sets what launch
# sets, `work` and `profiles`.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUILLON_BROWSER="Z:${stand_in//\//\\}"

mkdir -p "$work/appdata/quillon"
printf '{"main_x": 40, "main_y": 50, "window_mode": "both"}' >"$work/appdata/quillon/ui_settings.json"
. "$(dirname "${BASH_SOURCE[0]}")/../headless/launch.sh"
launch
profiles="$work/appdata/quillon/browser"

# state LABEL FIELD: a field of what the stand-in last wrote of its window
# (1 x, 2 y, 3 width, 4 height, 5 visible, 6 minimized, 7 topmost, 8 alpha).
state() { cut -d' ' -f"$2" "$profiles/$1/state.txt" 2>/dev/null || true; }
# until_state LABEL FIELD VALUE: waits up to 5 s for it.
until_state() {
  for _ in $(seq 1 50); do [ "$(state "$1" "$2")" = "$3" ] && return 0; sleep 0.1; done
  echo "window $1: field $2 is '$(state "$1" "$2")', not '$3'"; cat "$work/stderr"; exit 1
}
