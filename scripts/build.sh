#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize). Prints the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=()
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-sanitize
  flags=(-DFB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DFB_BUILD_BENCH=OFF)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$dir" -j "$jobs" >&2
echo "$dir"
