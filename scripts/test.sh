#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the unit and
# integration tests under the sanitizers, the Windows build with its unit tests
# under Wine, a short run of each fuzz target, and the benchmarks (they print
# figures; nothing is asserted on time).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== unit and integration tests (ASan + UBSan)"
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

echo "== Windows programs and unit tests (MinGW-w64, run under Wine)"
windows_started=$(date +%s)
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# Wine gets a private X server, and its prefix is created before the tests so
# that the first one does not spend its time limit on it.
xvfb-run -a bash -c '
  bash scripts/wine-run.sh build/windows/wine-prefix cmd /c exit
  status=0
  # Wine on a private X server hands out focus and ends consoles later than
  # Windows would; a test that fails is run once more, so only a fault that
  # shows twice fails the step.
  ctest --preset windows -j "$1" --repeat until-pass:2 || status=$?
  # Wine ends before its X server does.
  WINEPREFIX="$PWD/build/windows/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  exit "$status"' _ "$jobs"
echo "== Windows step took $(($(date +%s) - windows_started)) s"

echo "== fuzz targets (short runs)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzzers
fuzz_seconds=${QUILLON_FUZZ_SECONDS:-10}
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "-- $name (${fuzz_seconds}s)"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" $seeds 2>&1 | tail -n 2
done

echo "== benchmarks"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target benchmarks
for bench in build/bench/bench/bench_*; do
  [ -x "$bench" ] || continue
  case "$(basename "$bench")" in
    # Not Google Benchmark programs: the latency one takes a number of cycles.
    bench_reaction_latency) "$bench" 30 ;;
    # Its argument is the seconds measured per window size.
    bench_capture_cpu) "$bench" 20 ;;
    *) "$bench" --benchmark_min_time=0.2 ;;
  esac
done
