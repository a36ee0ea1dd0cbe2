#!/usr/bin/env bash
# Installs what is missing and builds. With a display (DISPLAY or WAYLAND_DISPLAY) it starts the desktop app
# FernbrightMac with the given arguments; without one it runs the background service FernbrightHost on the
# default data directory until Ctrl-C, which stops it in order (SIGTERM).
# --demo [--language ja|ko]: the app's screenshot walk, headless, into a new folder it prints.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh

if [[ "${1:-}" == "--demo" ]]; then
  shift
  dir=$(./scripts/build.sh FernbrightMac)
  shots=$(mktemp -d "$PWD/$dir/screenshots-XXXXXX")
  echo "Taking the screenshots into $shots (a few minutes)."
  status=0
  "$dir/bin/FernbrightMac" --snapshot "$shots" "$@" || status=$?
  echo "Screenshots in $shots"
  exit "$status"
fi

dir=$(./scripts/build.sh)
echo "Built in $dir."

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$dir/bin/FernbrightMac" "$@"
fi

runtime="${XDG_RUNTIME_DIR:-}"
state="${XDG_STATE_HOME:-}"
[[ "$state" == /* ]] || state="$HOME/.local/state"
if [[ "$runtime" == /* ]]; then folder="$runtime/fernbright"; else folder="$state/fernbright"; fi
shared="${XDG_DATA_HOME:-}"
[[ "$shared" == /* ]] || shared="$HOME/.local/share"

# In the background, so Ctrl-C reaches only this script, which passes it on as SIGTERM.
"$dir/bin/FernbrightHost" &
host=$!
trap 'kill -TERM "$host" 2>/dev/null || true' INT TERM
echo "FernbrightHost (pid $host) serves on $folder/local.fernbright.host.sock"
echo "with its data in $shared/Fern Bright/Host. Ctrl-C stops it."
status=0
wait "$host" || status=$?
# A signal ends the first wait early; the second waits for the orderly stop.
if kill -0 "$host" 2>/dev/null; then
  status=0
  wait "$host" || status=$?
fi
exit "$status"
