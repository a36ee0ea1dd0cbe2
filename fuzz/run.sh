#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 into build-fuzz/ and runs each from its seeds in
# fuzz/corpus/<target>/ for the given seconds (default 60). Findings land in build-fuzz/findings/<target>/;
# one line per target; the exit status is non-zero when anything was found.
#   fuzz/run.sh [--jobs N] [seconds] [target...]   N targets at a time (default 1), at low priority
#   fuzz/run.sh --selftest                         expects a planted out-of-bounds read to be found in 60 s
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-fuzz

selftest=false
jobs=1
seconds=60
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --selftest) selftest=true ;;
    --jobs) jobs=$2; shift ;;
    [0-9]*) seconds=$1 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

# clang 14 and its libFuzzer runtime (Debian packages).
needed=()
command -v clang++-14 >/dev/null 2>&1 || needed+=(clang-14)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  needed+=(libclang-rt-14-dev)
if [[ ${#needed[@]} -gt 0 ]]; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${needed[@]}"
fi

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
CXX=clang++-14 cmake -S . -B "$out" -G Ninja -DFB_FUZZ=ON -DFB_PCH=ON >/dev/null
if $selftest; then
  cmake --build "$out" --target PlantedRead >&2
  targets=(PlantedRead)
  seconds=60
else
  cmake --build "$out" --target fuzzers >&2
  if [[ ${#targets[@]} -eq 0 ]]; then
    for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
  fi
fi

# Asio's coroutine frames pair new and delete in a way ASan reports as a mismatch.
export ASAN_OPTIONS=detect_leaks=1:alloc_dealloc_mismatch=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Runs one target; its log is build-fuzz/logs/<target>.log.
run() {
  local target=$1
  local corpus=$out/corpus/$target findings=$out/findings/$target
  mkdir -p "$corpus" "$findings" "$out/logs"
  [[ -d fuzz/corpus/$target ]] && cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  nice -n 10 "$out/fuzz/$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$out/logs/$target.log" 2>&1 || true
}

# One line per target: runs, coverage, findings.
summary() {
  local target=$1 log=$out/logs/$1.log
  local runs cov found
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$out/findings/$target" -type f | wc -l)
  printf '%-16s runs %10s  coverage %6s  findings %s\n' "$target" "${runs:-?}" "${cov:-?}" "$found"
  [[ $found -eq 0 ]]
}

for target in "${targets[@]}"; do rm -rf "$out/findings/$target"; done
running=0
for target in "${targets[@]}"; do
  run "$target" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
for target in "${targets[@]}"; do summary "$target" || status=1; done
if $selftest; then
  if [[ $status -ne 0 ]] && grep -q 'heap-buffer-overflow' "$out/logs/PlantedRead.log"; then
    echo "Self-test passed: the planted out-of-bounds read was found."
    exit 0
  fi
  echo "Self-test failed: the planted out-of-bounds read was not found in $seconds s." >&2
  exit 1
fi
[[ $status -eq 0 ]] || echo "Findings are in $out/findings/ (logs in $out/logs/)." >&2
exit $status
