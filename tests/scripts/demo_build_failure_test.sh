#!/usr/bin/env bash
# A build that fails in scripts/demo shows why: the compiler's message and where the log is.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/top/scripts"
cp "$top/scripts/demo" "$work/top/scripts/"
# Nothing is installed from a test.
printf '#!/bin/sh\nexit 0\n' >"$work/top/scripts/deps"
chmod +x "$work/top/scripts/deps"
cat >"$work/top/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(broken CXX)
file(WRITE ${CMAKE_BINARY_DIR}/broken.cpp "#error broken on purpose\nint main() {}\n")
add_executable(zelvor-cli ${CMAKE_BINARY_DIR}/broken.cpp)
CMAKE
status=0
ZELVOR_DEMO_BUILD_DIR=$work/build "$work/top/scripts/demo" >"$work/out" 2>"$work/err" || status=$?
fail() { echo "$1" >&2; cat "$work/err" >&2; exit 1; }
[ "$status" -ne 0 ] || fail "the demo went on after a failed build"
grep -q "broken on purpose" "$work/err" || fail "the compiler's message was not shown"
grep -qF "demo: the build failed" "$work/err" || fail "the demo did not say the build failed"
grep -qF "$work/build/demo-build.log" "$work/err" || fail "the demo did not name its log"
[ ! -s "$work/out" ] || fail "the demo wrote to standard output"
