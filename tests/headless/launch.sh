# Sourced by the quillon-headless scripts. Expects `binary` and `work` set.
# launch [ENV=VALUE | -u NAME]...: starts the program on "$work/appdata" with
# that environment and waits for its page address; sets pid, url, base, port
# and token.
launch() {
  env "$@" APPDATA="$work/appdata" "$binary" 2>"$work/stderr" >"$work/stdout" &
  pid=$!
  url=""
  for _ in $(seq 1 200); do
    url=$(grep -Eo 'http://127\.0\.0\.1:[0-9]+/index\.html\?token=[0-9a-f]{64}' "$work/stderr" || true)
    [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || { echo "no URL printed"; cat "$work/stderr"; exit 1; }
  base=${url%%/index.html*}
  port=${base##*:}
  token=${url##*token=}
}

# call COMMAND JSON: the command's answer as the page would get it.
call() { curl -s -X POST -H "X-Quillon-Token: $token" -d "$2" "$base/invoke/$1"; }
