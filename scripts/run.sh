#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app on the current display
# (quillon-headless, which prints its URL, when there is no display).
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

if [ -z "${DISPLAY:-}" ]; then
  # No display: the same back end, with its pages served to a browser on loopback.
  echo "run: no display (DISPLAY is not set); starting quillon-headless instead" >&2
  cmake --build --preset release --target quillon-headless
  exec ./build/release/quillon-headless
fi
cmake --build --preset release --target quillon
exec ./build/release/quillon
