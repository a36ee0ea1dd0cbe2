#!/usr/bin/env bash
# Checks that the C++ files Git tracks follow .clang-format; lists the ones that do not.
# --fix rewrites them in place. Without clang-format it says so and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=""
for candidate in clang-format clang-format-14; do
  if command -v "$candidate" >/dev/null 2>&1; then formatter=$candidate; break; fi
done
if [[ -z "$formatter" ]]; then
  echo "clang-format is not installed; format not checked."
  exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
mapfile -t unformatted < <("$formatter" --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [[ ${#unformatted[@]} -gt 0 ]]; then
  printf 'Not formatted: %s\n' "${unformatted[@]}"
  echo "${#unformatted[@]} of ${#files[@]} files differ from .clang-format (scripts/format-check.sh --fix)."
  exit 1
fi
echo "All ${#files[@]} files follow .clang-format."
