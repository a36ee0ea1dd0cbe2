#!/usr/bin/env bash
# Runs the engine benchmarks and prints one table: each figure, the floor measured in the same run,
# their ratio, the target and whether it is met. Takes a few minutes; large data sets go to $TMPDIR.
# Usage: bench/run.sh [build folder]   (default: build/, as ./test.sh builds it)
# FB_BENCH_LARGE=1 adds the sync of 10,000 tasks with 200 KB prompts (about 10 GB of memory).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:-$root/build}" && pwd)/bin"
for program in SyncBench TimelineBench IngestBench StartupBench SoakBench OutputBench GitBoundsBench IdleProcessesBench ServiceKillBench AppModelBench FernbrightHost fake-agent BenchTable; do
  [[ -x "$bin/$program" ]] || { echo "Missing $bin/$program: build with FB_BUILD_BENCH=ON first." >&2; exit 1; }
done
out=$(mktemp -d "${TMPDIR:-/tmp}/fb-bench-results-XXXXXX")
trap 'rm -rf "$out"' EXIT

# run NAME PROGRAM FILTER [benchmark flags…]: one process per call.
run() {
  local name=$1 program=$2 filter=$3
  shift 3
  echo "running $name…" >&2
  "$bin/$program" --benchmark_filter="$filter" --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json "$@" >"$out/$name.txt" 2>&1 || { cat "$out/$name.txt" >&2; exit 1; }
}

# Peak resident sizes first, each in its own process, so that nothing else has grown it.
run memory-startup StartupBench '^memory/startup/'
run memory-sync SyncBench '^memory/sync/'
run output-diff OutputBench '^output/diff-'
run output-run OutputBench '^output/run-'
run git-bounds GitBoundsBench '^git/'
run processes IdleProcessesBench '^processes/' --benchmark_repetitions=3
run ends ServiceKillBench '^ends/' --benchmark_repetitions=5
run startup StartupBench '^startup/' --benchmark_repetitions=3
run sync SyncBench '^sync/' --benchmark_min_time=0.2
run timeline TimelineBench '^timeline/' --benchmark_repetitions=3
run ingest IngestBench '^ingest/' --benchmark_repetitions=3
run soak SoakBench '^soak/'
run app AppModelBench '^app/' --benchmark_repetitions=3
# The task detail screen, the app's idle cost and its launch, where the app is built.
if [[ -x "$bin/TaskDetailBench" ]]; then run detail TaskDetailBench '^detail/' --benchmark_repetitions=3; fi
if [[ -x "$bin/FernbrightMac" && -x "$bin/AppIdleBench" ]]; then run idle AppIdleBench '^idle/'; fi
if [[ -x "$bin/AppLaunchProbe" && -x "$bin/AppLaunchBench" ]]; then run launch AppLaunchBench '^launch/' --benchmark_repetitions=10; fi

"$bin/BenchTable" "$out"/*.json
