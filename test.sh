#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. --sanitize: the same tests under ASan and UBSan.
# --interop: the real agent harnesses through the engine instead (they are installed first).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
if [[ "${1:-}" == "--interop" ]]; then
  # The real agent harnesses, installed from npm, doing a task through the engine: opt-in, never in CI.
  dir=$(./scripts/build.sh)
  ./scripts/harnesses.sh "$dir"
  FB_TEST_BIN="$dir/bin" FB_HARNESSES="$dir/harnesses" "$dir/bin/InteropTests"
  exit
fi
dir=$(./scripts/build.sh "$@")
if [[ "${1:-}" == "--sanitize" ]]; then
  # Asio 1.22's coroutine frame allocator pairs new/delete in a way ASan reports as a mismatch.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:alloc_dealloc_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 300
