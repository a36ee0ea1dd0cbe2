#!/usr/bin/env bash
# Checks that each folder includes only the layers below it: every #include of a C++ file in the tree
# (however it is spaced, quoted or bracketed, and relative paths resolved) must name a folder its own
# folder may use; the engine's private header stays with the engine and its tests, and only the build
# defines the switch that opens it, for each target privately. Lists each line that breaks a rule.
# Usage: layer-check.sh [source root] (default: this checkout).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

# folder: the folders its files may include besides their own. A module's tests may use their module and
# the modules before it in the order Core, Store, Git, Agents, Link, Engine, IPC, with the shared helpers
# of tests/ and the helpers of the tests named; the host program's tests live in tests/FBIPC.
rules='
FBCore:
FBStore: FBCore
FBGit: FBCore
FBAgents: FBCore
FBIPC: FBCore
FBLink: FBCore FBStore
FBEngine: FBCore FBStore FBGit FBAgents FBLink
FernbrightCage: FBCore FBAgents
FernbrightInit: FBCore
FernbrightHost: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC
FernbrightMac/Core: FBCore FBIPC
FernbrightMac/Views: FBCore FernbrightMac/Core
FernbrightMac/Shell: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC FernbrightMac/Core FernbrightMac/Views
FernbrightMac: FBCore FBIPC FernbrightMac/Core FernbrightMac/Shell
tests: FBCore
tests/FBCore: FBCore tests
tests/FBStore: FBCore FBStore tests tests/FBCore
tests/FBGit: FBCore FBStore FBGit tests
tests/FBAgents: FBCore FBStore FBGit FBAgents tests
tests/FBLink: FBCore FBStore FBGit FBAgents FBLink tests
tests/FBEngine: FBCore FBStore FBGit FBAgents FBLink FBEngine tests tests/FBLink
tests/FBIPC: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC FernbrightHost tests tests/FBEngine
tests/FernbrightMacCore: FBCore FBIPC FernbrightMac/Core tests tests/FBCore
tests/FernbrightMac: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC FernbrightMac/Core FernbrightMac/Views FernbrightMac/Shell tests tests/FBIPC tests/FernbrightMacCore
tests/Interop: FBCore FBAgents FBIPC tests tests/FBIPC tests/FakeModelAPI
tests/FakeAgent:
tests/FakeModelAPI: FBCore
bench: FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC FernbrightMac/Core FernbrightMac/Views FernbrightMac/Shell tests tests/FBEngine
fuzz: FBCore FBStore FBGit FBAgents FBLink FBIPC FernbrightMac/Core
'
# Folders whose rule covers only the files directly in them (the shared test helpers, the app's main).
flat='tests FernbrightMac'
# The engine's private header, and who may include it: the engine and its tests' probe.
private='FBEngine/EngineInternals.hpp'
private_owners='FBEngine tests/FBEngine'
# Qt: the app's plain logic, its tests and the fuzz targets are built without a display and use QtCore
# alone; the modules below the app use none of Qt.
qt_core_only='FernbrightMac/Core tests/FernbrightMacCore fuzz'
qt_none='FBCore FBStore FBGit FBAgents FBLink FBEngine FBIPC FernbrightCage FernbrightInit FernbrightHost tests tests/FBCore
tests/FBStore tests/FBGit tests/FBAgents tests/FBLink tests/FBEngine tests/FBIPC tests/Interop tests/FakeAgent
tests/FakeModelAPI'
qt_core=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)/QtCore
# The targets the build may define FB_ENGINE_INTERNALS for: the engine, its tests, and the two benchmarks
# that measure it from inside through the tests' probe.
internals_targets='FBEngine FBEngineTests IngestBench SyncBench'

list=$(mktemp)
trap 'rm -f "$list"' EXIT
find . \( -path './build*' -o -path './.git' -o -path './.cache' -o -path './fuzz/corpus' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort >"$list"

{
  # Every C++ file, then its preprocessor lines that include or define.
  cat "$list"
  echo "--"
  if [[ -s "$list" ]]; then
    tr '\n' '\0' <"$list" | xargs -0 grep -nHE '^[[:space:]]*#[[:space:]]*(include|define)' -- || true
  fi
  echo "--"
  # The build's definitions of the switch.
  find . \( -path './build*' -o -path './.git' \) -prune -o -type f \( -name CMakeLists.txt -o -name '*.cmake' \) \
    -print | sed 's|^\./||' | sort | while read -r file; do grep -nH 'FB_ENGINE_INTERNALS' -- "$file" || true; done
} | awk -v rules="$rules" -v flat="$flat" -v private="$private" -v owners="$private_owners" \
  -v qtcoreonly="$qt_core_only" -v qtnone="$qt_none" -v qtcore="$qt_core" -v targets="$internals_targets" '
    function words(text, set,    n, list, i) {
      n = split(text, list, /[ \n]+/)
      for (i = 1; i <= n; i++) if (list[i] != "") set[list[i]] = 1
    }
    # The path with "." and ".." taken out; "" when it leaves the tree.
    function normal(path,    n, parts, stack, k, i, out) {
      n = split(path, parts, "/"); k = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") { if (k == 0) return ""; k--; continue }
        stack[++k] = parts[i]
      }
      out = ""
      for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") stack[i]
      return out
    }
    # The folder whose rule covers the path: the longest one it lies in.
    function folderOf(path,    best, key, rest) {
      best = ""
      for (key in allowed) {
        if (index(path, key "/") != 1 || length(key) <= length(best)) continue
        rest = substr(path, length(key) + 2)
        if ((key in flatSet) && index(rest, "/")) continue
        best = key
      }
      return best
    }
    function report(where, text) { print where ": " text; bad++ }
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] == "") continue
        key = lines[i]; sub(/:.*/, "", key)
        list = lines[i]; sub(/^[^:]*:/, "", list)
        allowed[key] = " " key " " list " "
        top = key; sub(/\/.*/, "", top); tops[top] = 1
      }
      words(flat, flatSet); words(owners, ownerSet); words(qtcoreonly, coreOnly); words(qtnone, noQt)
      words(targets, targetSet)
      part = 1
    }
    $0 == "--" { part++; next }
    part == 1 { exists[$0] = 1; folder = folderOf($0); if (folder == "") report($0, "no layer rule covers this folder (scripts/layer-check.sh)"); next }
    part == 3 {
      where = $0; sub(/:[^:]*:.*/, "", where); rest = substr($0, length(where) + 2); line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      if (text ~ /^[ \t]*#/) next
      target = text
      if (match(text, /target_compile_definitions[ \t]*\([ \t]*[A-Za-z0-9_]+/)) {
        target = substr(text, RSTART, RLENGTH); sub(/.*\([ \t]*/, "", target)
        # The scope that governs the switch is the last one named before it.
        scopes = substr(text, RSTART + RLENGTH); sub(/FB_ENGINE_INTERNALS.*/, "", scopes)
        scope = ""
        while (match(scopes, /(^|[ \t])(PRIVATE|PUBLIC|INTERFACE)([ \t]|$)/)) {
          scope = substr(scopes, RSTART, RLENGTH); gsub(/[ \t]/, "", scope)
          scopes = substr(scopes, RSTART + RLENGTH - 1)
        }
        if ((target in targetSet) && scope == "PRIVATE") next
        if (target in targetSet) {
          report(where ":" line, "FB_ENGINE_INTERNALS is " (scope == "" ? "given no scope" : scope) " for " target ", which would hand it to every target that links it; it must be PRIVATE")
          next
        }
      }
      report(where ":" line, "FB_ENGINE_INTERNALS is defined for " (target == text ? "more than the engine, its tests and the benchmarks that measure it from inside" : target) "; only " targets " may have it")
      next
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      where = file ":" line
      folder = folderOf(file)
      if (folder == "") next
      if (text ~ /^[ \t]*#[ \t]*define[ \t]+FB_ENGINE_INTERNALS([^A-Za-z0-9_]|$)/) {
        report(where, "defines FB_ENGINE_INTERNALS, which the build alone defines (for the engine and its tests)")
        next
      }
      if (text !~ /^[ \t]*#[ \t]*include[ \t]*[<"]/) next
      quoted = text ~ /^[ \t]*#[ \t]*include[ \t]*"/
      target = text; sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", target); sub(/[>"].*/, "", target)
      shown = quoted ? "\"" target "\"" : "<" target ">"
      # A quoted name is looked for beside the file first, as the compiler does; then from the root.
      dir = file; sub(/\/[^\/]*$/, "", dir)
      resolved = ""
      if (quoted) {
        here = normal(dir "/" target)
        if ((here in exists) || index(target, "../") == 1) {
          if (here == "") { report(where, folder " includes " shown ", outside the source tree"); next }
          resolved = here
        }
      }
      top = target; sub(/\/.*/, "", top)
      if (resolved == "" && index(target, "/") && (top in tops)) resolved = normal(target)
      if (resolved == "") {
        if (target !~ /^Q/) next
        if (folder in noQt) { report(where, folder " may not include " shown ": it uses none of Qt"); next }
        if (folder in coreOnly) {
          header = target; sub(/^QtCore\//, "", header)
          if (header ~ /\// || system("test -e \"" qtcore "/" header "\"") != 0)
            report(where, folder " may not include " shown ": of Qt it uses QtCore alone")
        }
        next
      }
      to = folderOf(resolved)
      if (to == "") { if (!(resolved in exists)) next; report(where, folder " may not include " shown ": no layer rule covers it"); next }
      if (index(allowed[folder], " " to " ") == 0) report(where, folder " may not include " shown)
      else if (resolved == private && !(folder in ownerSet)) report(where, shown " belongs to FBEngine and its tests alone")
    }
    END {
      if (bad) { print bad " lines cross the layers (scripts/layer-check.sh says which folder may include which)."; exit 1 }
      print "Every include keeps to its layer."
    }' "-"
