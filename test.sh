#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. --sanitize: the same tests under ASan and UBSan.
# --interop: the real agent harnesses through the service instead (they are installed first).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
if [[ "${1:-}" == "--interop" ]]; then
  # The real agent harnesses, installed from npm, doing tasks through the service (README, Set-up). The
  # table's rows mostly wait for the harnesses, so FB_INTEROP_SHARDS programs run a share of it each: four,
  # or one a core where there are fewer (OpenCode's rows keep a core busy, and more would only crowd them).
  # Only what the table runs is built: its program needs the service, the cage and the model's stand-in.
  dir=$(./scripts/build.sh InteropTests)
  dir=$(realpath "$dir")
  ./scripts/harnesses.sh "$dir"
  cores=$(nproc 2>/dev/null || echo 2)
  shards=${FB_INTEROP_SHARDS:-$((cores < 4 ? cores : 4))}
  pids=()
  for ((shard = 0; shard < shards; shard++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard FB_TEST_BIN="$dir/bin" FB_HARNESSES="$dir/harnesses" \
      "$dir/bin/InteropTests" >"$dir/interop-$shard.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for shard in "${!pids[@]}"; do
    wait "${pids[$shard]}" || status=1
    cat "$dir/interop-$shard.log"
  done
  grep -h '^\[  FAILED  \] .*(' "$dir"/interop-*.log || echo "Every interop test passed."
  exit $status
fi
# Every C++ file keeps the project's format (.clang-format); the check lists the ones that drift.
./scripts/format-check.sh
# Each folder includes only the layers below it.
./scripts/layer-check.sh
dir=$(./scripts/build.sh "$@")
if [[ "${1:-}" == "--sanitize" ]]; then
  # Asio 1.22's coroutine frame allocator pairs new/delete in a way ASan reports as a mismatch.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:alloc_dealloc_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ctest --test-dir "$dir" --output-on-failure -j "${FB_JOBS:-$(nproc 2>/dev/null || echo 2)}" --timeout 300
