#!/usr/bin/env bash
# scripts/deps run by a user who is not root, on a machine without sudo, names what is
# missing and how to install it.
set -euo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in bash env cat sed sort grep dirname; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
# Every package is missing.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/id" "$work/bin/dpkg-query"
status=0
PATH=$work/bin "$top/scripts/deps" --program 2>"$work/err" || status=$?
fail() { echo "$1" >&2; cat "$work/err" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "deps ended with status $status, not 1"
grep -q "^deps: these Debian packages are missing: .*libfmt-dev" "$work/err" || fail "the missing packages were not named"
grep -qF "install them as root (apt-get install " "$work/err" || fail "deps did not say how to install them"
