#!/usr/bin/env bash
# scripts/demo installs only what building and running the program needs, and the program
# configures as the demo configures it with none of the tests' packages.
set -euo pipefail
top=$1
cmake=$2
program=$("$top/scripts/deps" --program --list)
everything=$("$top/scripts/deps" --list)
for p in g++ cmake libavformat-dev; do
  grep -qx "$p" <<<"$program" || { echo "the demo does not install $p" >&2; exit 1; }
done
for p in googletest libbenchmark-dev qemu-user g++-aarch64-linux-gnu tinyproxy dante-server espeak-ng lame; do
  grep -qx "$p" <<<"$everything" || { echo "scripts/test does not install $p" >&2; exit 1; }
  if grep -qx "$p" <<<"$program"; then echo "the demo installs $p, which only the tests need" >&2; exit 1; fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -S "$top" -B "$work" -DZELVOR_TESTS=OFF -DZELVOR_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work.log" 2>&1 ||
  { cat "$work.log" >&2; rm -f "$work.log"; echo "the program does not configure without the tests' packages" >&2; exit 1; }
rm -f "$work.log"
