#!/usr/bin/env bash
# Checks that each folder includes only the layers below it: every #include "<folder>/..." of a tracked
# C++ file must name a folder its own folder may use. Lists each include that breaks the rule.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders its files may include besides their own.
rules='
FBCore:
FBStore: FBCore
FBGit: FBCore
FBAgents: FBCore
FBIPC: FBCore
FBLink: FBCore FBStore
FBEngine: FBCore FBStore FBGit FBAgents FBLink
FernbrightCage: FBCore FBAgents
FernbrightHost: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC
FernbrightMac/Core: FBCore FBIPC
FernbrightMac/Views: FBCore FernbrightMac/Core
FernbrightMac/Shell: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC FernbrightMac/Core FernbrightMac/Views
'
# Headers that only their own folder includes (the engine's tests reach its state through their probe,
# which the build lets through; see the header's guard).
private='FBEngine/EngineInternals.hpp'
# The app's plain logic is tested without a display: of Qt it includes only QtCore's headers.
qt_core=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)/QtCore

folders=$(awk -F: 'NF { print $1 }' <<<"$rules")
# shellcheck disable=SC2046
git grep -nE '^#include ["<]' -- $(for f in $folders; do printf '%s/*.cpp %s/*.hpp ' "$f" "$f"; done) |
  awk -v rules="$rules" -v private="$private" -v qtcore="$qt_core" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] == "") continue
        split(lines[i], parts, ":")
        allowed[parts[1]] = " " parts[1] " " parts[2] " "
      }
      split(private, list, " ")
      for (i in list) own[list[i]] = 1
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      folder = file; sub(/\/[^\/]*$/, "", folder)
      if (text ~ /^#include </) {
        header = text; sub(/^#include </, "", header); sub(/>.*/, "", header)
        if (folder == "FernbrightMac/Core" && header ~ /^Q/ && system("test -e \"" qtcore "/" header "\"") != 0) {
          print file ":" line ": " folder " may not include <" header ">"; bad++
        }
        next
      }
      target = text; sub(/^#include "/, "", target); sub(/".*/, "", target)
      if (target !~ /\//) next
      top = target; sub(/\/.*/, "", top)
      if (top == "FernbrightMac") { split(target, t, "/"); top = t[1] "/" t[2] }
      if (index(allowed[folder], " " top " ") == 0) {
        print file ":" line ": " folder " may not include " target; bad++
      } else if ((target in own) && top != folder) {
        print file ":" line ": " target " belongs to " top " alone"; bad++
      }
    }
    END {
      if (bad) { print bad " includes cross the layers (scripts/layer-check.sh says which folder may include which)."; exit 1 }
      print "Every include keeps to its layer."
    }'
