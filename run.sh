#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
dir=$(./scripts/build.sh)
echo "Built in $dir:"
ls -1 "$dir/lib" "$dir/bin"
