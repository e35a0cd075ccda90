#!/usr/bin/env bash
# SIGTERM while settings are being saved over and over: the settings file is
# whole afterwards and quillon-headless ends with status 0 within 2 s.
set -euo pipefail
binary=$1
work=$(mktemp -d)
pid=""
savers=()
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; for s in "${savers[@]}"; do kill "$s" 2>/dev/null || true; done; rm -rf "$work"' EXIT

mkdir -p "$work/appdata/quillon"
. "$(dirname "$0")/launch.sh"
launch

# Several clients saving at once, each flipping a setting back and forth.
for n in 1 2 3; do
  (
    i=0
    while :; do
      i=$((i + 1))
      if [ $((i % 2)) = 0 ]; then hp=true; else hp=false; fi
      call save_ui_settings "{\"settingsJson\":\"{\\\"mini_show_hp\\\":$hp,\\\"theme_hue_offset\\\":$n$i}\"}" >/dev/null || true
    done
  ) &
  savers+=($!)
done
for _ in $(seq 1 200); do
  [ "$(grep -c '^\[save_ui_settings\] saved$' "$work/stderr")" -ge 20 ] && break
  sleep 0.02
done
[ "$(grep -c '^\[save_ui_settings\] saved$' "$work/stderr")" -ge 20 ] || { echo "saves did not run"; cat "$work/stderr"; exit 1; }

start=$(date +%s%N)
kill -TERM "$pid"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.02
done
elapsed=$((($(date +%s%N) - start) / 1000000))
kill -0 "$pid" 2>/dev/null && { echo "still running 2 s after SIGTERM"; cat "$work/stderr"; exit 1; }
status=0
wait "$pid" || status=$?
pid=""
for s in "${savers[@]}"; do kill "$s" 2>/dev/null || true; done
echo "stopped in ${elapsed} ms"
[ "$status" = 0 ] || { echo "exit status $status"; cat "$work/stderr"; exit 1; }
grep -q '^\[headless\] signal 15, stopping$' "$work/stderr" || { echo "no signal line"; cat "$work/stderr"; exit 1; }

file="$work/appdata/quillon/ui_settings.json"
node -e '
  const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (typeof s.mini_show_hp !== "boolean" || typeof s.theme_hue_offset !== "number") process.exit(1);
' "$file" || { echo "settings file not whole:"; cat "$file"; exit 1; }
# Nothing half-written was left beside it either.
leftovers=$(find "$work/appdata/quillon" -name '.ui_settings.json.tmp-*' | wc -l)
[ "$leftovers" = 0 ] || { echo "temporary files left:"; ls -la "$work/appdata/quillon"; exit 1; }
echo "ok"
