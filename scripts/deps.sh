#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# Safe to run again: packages already present are skipped without touching apt.
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config
  # libraries
  nlohmann-json3-dev libcpp-httplib-dev libglib2.0-dev libssl-dev
  libcurl4-openssl-dev libgcrypt20-dev libsodium-dev libsqlite3-dev sqlite3 libfftw3-dev
  # the Windows programs: cross compiler, what they link, and Wine to test them
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine64
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the buff benchmark's yardstick (never linked into the programs)
  libopencv-imgproc-dev
  curl
  # X11 screen capture, keyboard (XTest, XInput2), pictures (stb), and the private X server of tests
  libx11-dev libx11-xcb-dev libxcb-shm0-dev libxext-dev libxdamage-dev libxrandr-dev libxtst-dev libxi-dev libstb-dev xvfb xauth
  # desktop app (web-view shell) and its tests under a virtual display
  libgtk-3-dev libwebkit2gtk-4.1-dev imagemagick dbus
  # a compositing manager, for the translucent calibration overlay under test
  xcompmgr
  # debugging the game stand-in
  x11-utils
  # the page tests' mouse and keys on the calibration overlay (XTest)
  xdotool
  # the pages' font (converted to WOFF2 at build time), and their browser tests (Playwright drives Debian's Chromium)
  fonts-inter woff2 nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Debian ships npm on its own; some nodejs builds carry it already.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The browser-test driver, pinned by tests/ui/package-lock.json.
ui_tests="$(dirname "$0")/../tests/ui"
if [ ! -f "$ui_tests/node_modules/playwright-core/package.json" ]; then
  (cd "$ui_tests" && npm ci --no-audit --no-fund --silent) >&2
fi
