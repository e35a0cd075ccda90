#!/usr/bin/env bash
# Runs a Windows program under Wine as the Linux program tests run theirs:
#   wine_program.sh <wine-run.sh> <prefix> <program.exe>
# Wine sets APPDATA from its own profile, so the caller's (a Linux path) is
# handed on through cmd as a Z: path, with QUILLON_PORT.
set -euo pipefail
wine_run=$1 prefix=$2 program=$3
windows_path() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }
setup=""
[ -n "${APPDATA:-}" ] && setup+="set APPDATA=$(windows_path "$APPDATA")&& "
[ -n "${QUILLON_PORT:-}" ] && setup+="set QUILLON_PORT=$QUILLON_PORT&& "
exec bash "$wine_run" "$prefix" cmd /c "$setup$(windows_path "$program")"
