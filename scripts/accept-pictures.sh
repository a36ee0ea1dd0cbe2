#!/usr/bin/env bash
# Keeps the pictures the last widget test run found changed or new: each <name>.diff.png in the build's
# picture folder marks one; its <name>.png is copied into snapshots/ and the difference removed.
# Usage: accept-pictures.sh [build folder] (default build/); run the widget tests first.
set -euo pipefail
cd "$(dirname "$0")/.."
shots="${1:-build}/snapshots"
accepted=0
shopt -s nullglob
for difference in "$shots"/*.diff.png; do
  picture="${difference%.diff.png}.png"
  [[ -f "$picture" ]] || continue
  cp "$picture" snapshots/
  rm "$difference"
  echo "kept snapshots/$(basename "$picture")"
  accepted=$((accepted + 1))
done
echo "$accepted pictures kept; commit snapshots/ with the change that made them"
