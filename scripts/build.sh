#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize). Prints the build folder.
# Usage: build.sh [--sanitize] [target...]: the targets named only, else all of them.
# FB_BUILD_DIR overrides the folder (a second build beside the first); FB_JOBS the number of parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
flags=()
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-sanitize
  flags=(-DFB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DFB_BUILD_BENCH=OFF)
  shift
fi
targets=()
[[ $# -gt 0 ]] && targets=(--target "$@")
dir="${FB_BUILD_DIR:-$dir}"
# ccache hits across clones and build folders of this machine: paths below the source root are
# hashed relative to it, and the build folder is not hashed.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >&2
jobs=${FB_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --build "$dir" -j "$jobs" "${targets[@]}" >&2
echo "$dir"
