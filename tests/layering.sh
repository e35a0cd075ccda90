#!/usr/bin/env bash
# No folder of src/ includes one from a higher layer:
# common < platform < state, store, net, capture, engine < shell < app, headless.
set -euo pipefail
src=$1
rank() {
  case $1 in
    common) echo 0 ;;
    platform) echo 1 ;;
    state | store | net | capture | engine) echo 2 ;;
    shell) echo 3 ;;
    app | headless) echo 4 ;;
    *) echo -1 ;;
  esac
}
# The GTK shell still reads local files through the shell's helper.
allowed="platform/gtk/gtk_shell.cpp:shell/local_files.h"
bad=0
while IFS= read -r line; do
  file=${line%%:*}
  rel=${file#"$src"/}
  inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  from=$(rank "${rel%%/*}")
  to=$(rank "${inc%%/*}")
  [ "$to" -lt 0 ] && continue
  [ "$rel:$inc" = "$allowed" ] && continue
  if [ "$to" -gt "$from" ]; then
    echo "$rel includes $inc"
    bad=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -H '^#include "' "$src" | sed -E 's/^([^:]+):[0-9]+:/\1:/')
[ "$bad" = 0 ] && echo "ok"
exit "$bad"
