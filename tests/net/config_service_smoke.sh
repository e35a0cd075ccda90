#!/usr/bin/env bash
# The real config-service binary: a user, a save, the default load, a refused request,
# a release file, and a second instance refused on the same port.
set -euo pipefail
service="$1"
dir=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

ticket=$("$service" --db "$dir/db" add-user Ada --admin)
[ ${#ticket} -eq 64 ] || { echo "unexpected ticket length ${#ticket}"; exit 1; }
if grep -a -q "$ticket" "$dir/db"; then echo "ticket stored in clear"; exit 1; fi

mkdir -p "$dir/releases/stable"
printf 'manifest\r\n\0bytes' >"$dir/releases/stable/launcher.manifest"
"$service" --db "$dir/db" --releases "$dir/releases" --port 0 2>"$dir/err" &
pid=$!
url=""
for _ in $(seq 100); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*' "$dir/err" || true)
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "service did not start"; cat "$dir/err"; exit 1; }

code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "X-Ticket: $ticket" -H 'Content-Type: application/json' \
  -d '{"hero":"Tariq","name":"default","rules_chill":[],"rules_spend":[],"is_public":0}' "$url/v1/configs")
[ "$code" = 201 ] || { echo "save answered $code"; exit 1; }
body=$(curl -s "$url/v1/configs/default/tariq")
echo "$body" | grep -q '"name":"default"' || { echo "default load: $body"; exit 1; }
code=$(curl -s -o /dev/null -w '%{http_code}' "$url/v1/configs/mine")
[ "$code" = 401 ] || { echo "no-ticket request answered $code"; exit 1; }
curl -s -o "$dir/got" "$url/v1/download/launcher.manifest?channel=stable"
cmp -s "$dir/got" "$dir/releases/stable/launcher.manifest" || { echo "manifest not served verbatim"; exit 1; }

port=${url##*:}
status=0
timeout 10 "$service" --db "$dir/db2" --port "$port" 2>"$dir/err2" || status=$?
[ "$status" = 1 ] || { echo "second service on port $port exited with $status"; cat "$dir/err2"; exit 1; }
grep -q "cannot listen on 127.0.0.1:$port: the port is already in use" "$dir/err2" || { echo "unclear message:"; cat "$dir/err2"; exit 1; }
echo "config-service smoke passed"
