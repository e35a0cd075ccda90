#!/usr/bin/env bash
# Runs a command with a compositing manager on $DISPLAY for as long as it runs,
# and tells the tests so through QUILLON_TEST_COMPOSITOR=1. Exits 77 (skipped)
# when there is no xcompmgr.
set -u
command -v xcompmgr >/dev/null || { echo "xcompmgr not available" >&2; exit 77; }
xcompmgr &
compositor=$!
trap 'kill "$compositor" 2>/dev/null; wait "$compositor" 2>/dev/null' EXIT
export QUILLON_TEST_COMPOSITOR=1
"$@"
