#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app on the current
# display. Without a game window it first shows Quillon playing the game
# stand-in; without a display it shows only that, for 20 s.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
# Shipped per-hero default rule files go into the data folder, never over the user's own.
# (the same folder the program picks: APPDATA, else XDG_CONFIG_HOME, else ~/.config, else .)
if [ -n "${APPDATA+set}" ]; then base="$APPDATA"
elif [ -n "${XDG_CONFIG_HOME:-}" ]; then base="$XDG_CONFIG_HOME"
elif [ -n "${HOME:-}" ]; then base="$HOME/.config"
else base="."
fi
data_dir="$base/quillon"
mkdir -p "$data_dir/configs"
for f in configs/*.json; do
  [ -e "$data_dir/configs/$(basename "$f")" ] || cp "$f" "$data_dir/configs/"
done

bin=./build/release
if [ -z "${DISPLAY:-}" ]; then
  # No display: a private X server, the stand-in as the game, and 20 s of
  # Quillon playing it, told in the terminal.
  echo "run: no display (DISPLAY is not set); running the demo on a private X server" >&2
  cmake --build --preset release --target quillon-demo
  exec "$bin/quillon-demo" --seconds 20
fi

cmake --build --preset release --target quillon quillon-demo
if "$bin/quillon-demo" --game-window-open; then
  exec "$bin/quillon"
fi

# No game yet. The demo runs on a private X server so that no key it presses
# reaches your own windows; then the desktop app opens with the stand-in
# showing on this display as its game, using its own data folder (the
# stand-in's calibration, and the demo's rules in its rule store as "demo", the
# hero's latest) next to, never over, your settings.
echo "run: no window titled \"Fellowship\"; first 20 s of Quillon playing the stand-in on a private X server" >&2
demo_appdata="$base/quillon-demo"
mkdir -p "$demo_appdata/quillon"
env -u DISPLAY "$bin/quillon-demo" --seconds 20 --keep-rules "$demo_appdata/quillon"
[ -e "$demo_appdata/quillon/calibration.json" ] || cp tools/game-sim/calibration.json "$demo_appdata/quillon/"
sim_log="$(mktemp)"
"$bin/game-sim" --scenario tools/game-sim/scenarios/demo.json --log "$sim_log" --redraw-ms 16 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_log"' EXIT
echo "run: game-sim is the game now; the desktop app reads it with the data folder $demo_appdata/quillon" >&2
APPDATA="$demo_appdata" "$bin/quillon"
