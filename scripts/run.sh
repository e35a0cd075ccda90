#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY is not set); quillon-headless serves the same pages to a browser" >&2
  exit 1
fi
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillon
exec ./build/release/quillon
