#!/usr/bin/env bash
# Installs the agent harnesses the interoperability tests drive, at pinned versions, with npm into
# <build dir>/harnesses/ (default build/), and prints each one's version. npm 11 skips the packages'
# install scripts; the programs run without them.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-build}/harnesses"
mkdir -p "$prefix"
npm install --prefix "$prefix" --no-save --no-audit --no-fund --loglevel=error \
  @anthropic-ai/claude-code@2.1.346 @openai/codex@0.171.0 opencode-ai@1.19.5 >&2
for harness in claude codex opencode; do
  echo "$harness $("$prefix/node_modules/.bin/$harness" --version)"
done
