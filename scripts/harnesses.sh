#!/usr/bin/env bash
# Installs the agent harnesses the interoperability tests drive, at pinned versions, with npm into
# <build dir>/harnesses/ (default build/), unless they are there already, and prints each one's version.
# npm 11 skips the packages' install scripts; the programs run without them.
# Exits with status 75 when npm is missing, cannot reach its registry, or cannot install them within
# FB_NPM_TIMEOUT seconds (300); with 1 when npm fails otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-build}/harnesses"
pinned=(@anthropic-ai/claude-code@2.1.346 @openai/codex@0.171.0 opencode-ai@1.19.5)

installed() {
  local spec name
  for spec in "${pinned[@]}"; do
    name=${spec%@*}
    [[ "$(node -p 'require(process.argv[1]).version' "$(realpath -m "$prefix/node_modules/$name/package.json")" \
      2>/dev/null)" == "${spec##*@}" ]] || return 1
  done
}

if ! installed; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "harnesses.sh: npm is not installed, so the harnesses cannot be (Debian: apt-get install npm)." >&2
    exit 75
  fi
  mkdir -p "$prefix"
  # A registry out of reach fails within a minute instead of npm's own patience of several.
  status=0
  timeout "${FB_NPM_TIMEOUT:-300}" npm install --prefix "$prefix" --no-save --no-audit --no-fund \
    --loglevel=error --fetch-retries=1 --fetch-retry-mintimeout=2000 --fetch-retry-maxtimeout=10000 \
    --fetch-timeout=60000 "${pinned[@]}" >&2 || status=$?
  if [[ $status -eq 124 ]]; then
    echo "harnesses.sh: npm did not install ${pinned[*]} within ${FB_NPM_TIMEOUT:-300} s." >&2
    exit 75
  elif [[ $status -ne 0 ]]; then
    # A registry out of reach is this machine's lot; any other failure (a version gone, a full disk) is
    # a fault.
    if ! timeout 60 npm ping --fetch-retries=0 --fetch-timeout=20000 >/dev/null 2>&1; then
      echo "harnesses.sh: npm could not reach its registry to install ${pinned[*]} (its error is above)." >&2
      exit 75
    fi
    echo "harnesses.sh: npm could not install ${pinned[*]} (its error is above)." >&2
    exit 1
  fi
fi
for harness in claude codex opencode; do
  echo "$harness $("$prefix/node_modules/.bin/$harness" --version)"
done
