#!/usr/bin/env bash
# Installs what is missing, builds, and runs quillon-headless (it prints its URL).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quillon-headless
exec ./build/release/quillon-headless
