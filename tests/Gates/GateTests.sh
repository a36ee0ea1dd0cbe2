#!/usr/bin/env bash
# The gates refuse what they exist to stop: the layer check, run on a small tree, names each planted line
# and passes the same tree without them (and the source tree itself); the seed replay refuses a seed
# folder that is missing or holds no seed.
# Usage: GateTests.sh <source root> <FuzzSeedReplay program>
set -uo pipefail
source_root=$1
replay=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

plant() { mkdir -p "$(dirname "$work/tree/$1")"; printf '%s\n' "${@:2}" >"$work/tree/$1"; }

# A tree that keeps to its layers: headers of the modules, includes of every allowed kind.
plant FBCore/Text.hpp '#pragma once'
plant FBStore/Store.hpp '#pragma once' '#include "FBCore/Text.hpp"'
plant FBGit/GitQueue.hpp '#pragma once' '#include <FBCore/Text.hpp>'
plant FBEngine/Engine.hpp '#pragma once'
plant FBEngine/EngineInternals.hpp '#pragma once' '#ifndef FB_ENGINE_INTERNALS' '#error' '#endif'
plant FBEngine/Engine.cpp '#include "EngineInternals.hpp"' '#include "FBGit/GitQueue.hpp"'
plant FernbrightMac/Core/Model.hpp '#pragma once' '#include <QtCore/QObject>' '#include <QObject>' \
  '#include <QString>' '#include "FBCore/Text.hpp"'
plant FernbrightMac/Shell/AppDelegate.hpp '#pragma once' '#include <QWidget>'
plant FernbrightMac/Views/Sidebar.hpp '#pragma once' '#include "../Core/Model.hpp"'
plant tests/TempFolder.hpp '#pragma once' '#include "FBCore/Text.hpp"'
plant tests/FBEngine/EngineProbe.hpp '#pragma once' '#include "FBEngine/EngineInternals.hpp"'
plant tests/FernbrightMacCore/Fixture.hpp '#pragma once' '#include "FernbrightMac/Core/Model.hpp"'
plant tests/FernbrightMac/ShellTests.cpp '#include "../FernbrightMacCore/Fixture.hpp"' \
  '#include "tests/TempFolder.hpp"' '#include "FernbrightMac/Shell/AppDelegate.hpp"'
plant bench/SyncBench.cpp '#include "tests/FBEngine/EngineProbe.hpp"'
plant CMakeLists.txt 'target_compile_definitions(FBEngineTests PRIVATE FB_ENGINE_INTERNALS)'

if ! output=$("$source_root/scripts/layer-check.sh" "$work/tree" 2>&1); then
  fail "the tree that keeps to its layers was refused: $output"
fi
if ! output=$("$source_root/scripts/layer-check.sh" "$source_root" 2>&1); then
  fail "the source tree was refused: $output"
fi

# Each planted line and what the check must say of it.
plant FBGit/Bracketed.cpp '#include <FBEngine/Engine.hpp>'
plant FernbrightMac/Views/Shelled.cpp '#include <FernbrightMac/Shell/AppDelegate.hpp>'
plant FBCore/Spaced.cpp '# include "FBStore/Store.hpp"' '  #include "FBGit/GitQueue.hpp"'
plant FBGit/Relative.cpp '#include "../FBEngine/Engine.hpp"'
plant FernbrightHost/Main.cpp '#define FB_ENGINE_INTERNALS' '#include "FBEngine/EngineInternals.hpp"'
plant tests/FernbrightMac/Opened.cpp '  #  define FB_ENGINE_INTERNALS 1'
plant tests/FBGit/GitTests.cpp '#include "FBEngine/Engine.hpp"'
plant tests/FBStore/Helper.cpp '#include "tests/FernbrightMacCore/Fixture.hpp"'
plant FBStore/Leak.cpp '#include "tests/TempFolder.hpp"'
plant bench/Probe.cpp '#include "FBEngine/EngineInternals.hpp"'
plant fuzz/Catalog.cpp '#include <QtWidgets/QWidget>'
plant FernbrightMac/Core/Widget.cpp '#include <QWidget>'
plant FBLink/Qt.cpp '#include <QString>'
plant tests/Unknown/Tests.cpp '#include "FBCore/Text.hpp"'
printf '%s\n' 'add_compile_definitions(FB_ENGINE_INTERNALS)' \
  'target_compile_definitions(FernbrightHost PRIVATE FB_ENGINE_INTERNALS)' \
  'target_compile_definitions(FBEngine PUBLIC FB_ENGINE_INTERNALS)' \
  'target_compile_definitions(FBEngine PRIVATE FB_OTHER INTERFACE FB_ENGINE_INTERNALS)' >>"$work/tree/CMakeLists.txt"
expected=(
  'FBGit/Bracketed.cpp:1: FBGit may not include <FBEngine/Engine.hpp>'
  'FernbrightMac/Views/Shelled.cpp:1: FernbrightMac/Views may not include <FernbrightMac/Shell/AppDelegate.hpp>'
  'FBCore/Spaced.cpp:1: FBCore may not include "FBStore/Store.hpp"'
  'FBCore/Spaced.cpp:2: FBCore may not include "FBGit/GitQueue.hpp"'
  'FBGit/Relative.cpp:1: FBGit may not include "../FBEngine/Engine.hpp"'
  'FernbrightHost/Main.cpp:1: defines FB_ENGINE_INTERNALS, which the build alone defines (for the engine and its tests)'
  'FernbrightHost/Main.cpp:2: "FBEngine/EngineInternals.hpp" belongs to FBEngine and its tests alone'
  'tests/FernbrightMac/Opened.cpp:1: defines FB_ENGINE_INTERNALS, which the build alone defines (for the engine and its tests)'
  'tests/FBGit/GitTests.cpp:1: tests/FBGit may not include "FBEngine/Engine.hpp"'
  'tests/FBStore/Helper.cpp:1: tests/FBStore may not include "tests/FernbrightMacCore/Fixture.hpp"'
  'FBStore/Leak.cpp:1: FBStore may not include "tests/TempFolder.hpp"'
  'bench/Probe.cpp:1: "FBEngine/EngineInternals.hpp" belongs to FBEngine and its tests alone'
  'fuzz/Catalog.cpp:1: fuzz may not include <QtWidgets/QWidget>: of Qt it uses QtCore alone'
  'FernbrightMac/Core/Widget.cpp:1: FernbrightMac/Core may not include <QWidget>: of Qt it uses QtCore alone'
  'FBLink/Qt.cpp:1: FBLink may not include <QString>: it uses none of Qt'
  'tests/Unknown/Tests.cpp: no layer rule covers this folder (scripts/layer-check.sh)'
  'CMakeLists.txt:2: FB_ENGINE_INTERNALS is defined for more than the engine, its tests and the benchmarks that measure it from inside; only FBEngine FBEngineTests IngestBench SyncBench may have it'
  'CMakeLists.txt:3: FB_ENGINE_INTERNALS is defined for FernbrightHost; only FBEngine FBEngineTests IngestBench SyncBench may have it'
  'CMakeLists.txt:4: FB_ENGINE_INTERNALS is PUBLIC for FBEngine, which would hand it to every target that links it; it must be PRIVATE'
  'CMakeLists.txt:5: FB_ENGINE_INTERNALS is INTERFACE for FBEngine, which would hand it to every target that links it; it must be PRIVATE'
)
output=$("$source_root/scripts/layer-check.sh" "$work/tree" 2>&1)
status=$?
[[ $status -eq 1 ]] || fail "the layer check ended with $status on the planted tree"
for line in "${expected[@]}"; do
  grep -qxF -- "$line" <<<"$output" || fail "the layer check did not say: $line"
done
reported=$(grep -c ': ' <<<"$output")
[[ $reported -eq ${#expected[@]} ]] || fail "the layer check reported $reported lines, not ${#expected[@]}:
$output"

# The seed replay: a missing folder and an empty one are refusals, not a pass over one empty input.
mkdir -p "$work/empty"
for place in "$work/missing" "$work/empty"; do
  output=$("$replay" HostPackets "$place" 2>&1)
  status=$?
  [[ $status -eq 1 ]] || fail "the seed replay ended with $status for $place: $output"
  grep -qF "no seeds of HostPackets at $place" <<<"$output" || fail "the seed replay did not say why for $place: $output"
done
printf 'x' >"$work/seed"
"$replay" HostPackets "$work/seed" >/dev/null 2>&1 || fail "the seed replay refused a seed file"

if [[ $failures -gt 0 ]]; then
  echo "$failures gate checks failed."
  exit 1
fi
echo "Every gate refuses its planted lines and passes the tree that keeps its rules."
