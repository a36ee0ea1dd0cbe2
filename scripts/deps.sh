#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git git-lfs clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libasio-dev libsqlite3-dev libicu-dev libssl-dev libqrencode-dev zbar-tools
  bubblewrap libseccomp-dev tmux
  git-lfs
  qt6-base-dev fonts-dejavu-core fonts-noto-cjk fonts-material-design-icons-iconfont
  locales
)
# git-lfs: the tests of a repository whose large files it keeps as pointers, its filter in the system-wide
# settings as this package puts it.
# tmux: the tests that a task's tmux sessions end with it, and no one else's.
# The app's tests check that numbers keep their form under a locale with a decimal comma.
test_locale=de_DE.UTF-8

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
has_locale() { locale -a 2>/dev/null | grep -qix "${test_locale/UTF-8/utf8}"; }
[[ ${#missing[@]} -eq 0 ]] && has_locale && exit 0

[[ ${#missing[@]} -gt 0 ]] && echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "Missing packages (${missing[*]}) or the locale $test_locale, and neither root nor sudo is available." >&2
  exit 1
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  "${run[@]}" apt-get update -q
  "${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
has_locale || "${run[@]}" localedef -i "${test_locale%%.*}" -f UTF-8 "$test_locale"
