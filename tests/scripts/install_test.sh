#!/usr/bin/env bash
# The program as a user installs it: run from another folder in a clean environment, it
# transcribes the installed demo clip with the installed demo models, and zvmtool opens them.
set -euo pipefail
build=$1
cmake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$1" >&2; exit 1; }
"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "the install failed"; }
prefix=$work/prefix
models=$prefix/share/zelvor/models
for f in bin/zelvor-cli bin/zvmtool share/zelvor/models/zelvor-demo-en.zvm \
  share/zelvor/models/zelvor-demo-speakers.zvm share/zelvor/models/zelvor-demo-conversation.wav; do
  [ -f "$prefix/$f" ] || fail "the install lacks $f"
done
mkdir "$work/elsewhere" "$work/home"
cd "$work/elsewhere"
# Clean but for the sanitizers' options, which a sanitizer build's run keeps.
run() {
  env -i HOME="$work/home" PATH="$prefix/bin:/usr/bin:/bin" ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} "$@"
}
[ "$(run zelvor-cli --version)" = "zelvor-cli 0.9.8" ] || fail "the installed program did not run"
[ "$(run zvmtool check "$models/zelvor-demo-speakers.zvm")" = "ok" ] ||
  fail "the installed zvmtool did not open the installed speaker model"
out=$(run zelvor-cli -q -m "$models/zelvor-demo-en.zvm" --speakers \
  --diarizer "$models/zelvor-demo-speakers.zvm" "$models/zelvor-demo-conversation.wav")
grep -q "^Speaker 2: " <<<"$out" || fail "the installed program told no speakers apart: $out"
grep -qi "mousetraps" <<<"$out" || fail "the installed program missed the words: $out"
