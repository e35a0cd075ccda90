#!/usr/bin/env bash
# No folder of src/ includes one from a higher layer:
# common < platform < state < store < capture, net < engine < shell < app, headless.
set -euo pipefail
src=$1
rank() {
  case $1 in
    common) echo 0 ;;
    platform) echo 1 ;;
    state) echo 2 ;;
    store) echo 3 ;;
    capture | net) echo 4 ;;
    engine) echo 5 ;;
    shell) echo 6 ;;
    app | headless) echo 7 ;;
    *) echo -1 ;;
  esac
}
bad=0
while IFS= read -r line; do
  file=${line%%:*}
  rel=${file#"$src"/}
  inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  from=$(rank "${rel%%/*}")
  to=$(rank "${inc%%/*}")
  [ "$to" -lt 0 ] && continue
  if [ "$to" -gt "$from" ]; then
    echo "$rel includes $inc"
    bad=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -H '^#include "' "$src" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
[ "$bad" = 0 ] && echo "ok"
exit "$bad"
