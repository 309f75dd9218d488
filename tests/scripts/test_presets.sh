#!/usr/bin/env bash
# test_presets.sh SOURCE_DIR
# Every test preset of the project, on a throw-away project of one test laid out as the presets
# expect: the test runs, and a filter that matches nothing fails ("No tests were found") instead of
# passing with nothing run.
set -euo pipefail
src=${1:?usage: test_presets.sh SOURCE_DIR}
work=""
trap 'rm -rf ${work:+"$work"}' EXIT
work=$(mktemp -d)
cp "$src/CMakePresets.json" "$work/"
cp -r "$src/cmake" "$work/"
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(presets_probe LANGUAGES NONE)
enable_testing()
add_test(NAME only COMMAND ${CMAKE_COMMAND} -E true)
set_tests_properties(only PROPERTIES LABELS "release")
CMAKE
cd "$work"

# test preset name and its configure preset, one pair a line
mapfile -t pairs < <(python3 -c '
import json, sys
for t in json.load(open("CMakePresets.json"))["testPresets"]:
    print(t["name"], t["configurePreset"])')
[ ${#pairs[@]} -gt 0 ] || { echo "FAIL: no test preset"; exit 1; }

failures=0
for pair in "${pairs[@]}"; do
  read -r name configure <<<"$pair"
  cmake --preset "$configure" >configure.log 2>&1 || { cat configure.log; echo "FAIL: configure $configure"; exit 1; }
  if ! out=$(ctest --preset "$name" 2>&1); then
    echo "FAIL: $name: its one test did not pass: $out"
    failures=$((failures + 1))
    continue
  fi
  rc=0
  out=$(ctest --preset "$name" -R '^no_such_test$' 2>&1) || rc=$?
  if [ $rc -ne 0 ] && grep -q 'No tests were found' <<<"$out"; then
    echo "ok: $name: a filter that matches nothing fails ($rc)"
  else
    echo "FAIL: $name: a filter that matches nothing gave exit code $rc: $out"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
echo PASS
