#!/usr/bin/env bash
# export.sh [WORK [OUT [CKPT]]]: exports WORK/CKPT (default tools/train/work/ckpt.pt) and the VAD
# to OUT (default models/zelvor-demo-en.zvm), refreshes the float reference transcripts of the
# end-to-end test when OUT is the shipped file, and checks that the engine binds it when zvmtool
# is built.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=${1:-$here/work}
out=${2:-$top/models/zelvor-demo-en.zvm}
ckpt=${3:-ckpt.pt}
/usr/bin/python3 "$here/export.py" --work "$work" --out "$out" --ckpt "$ckpt"
if [ "$(realpath "$out")" = "$(realpath "$top/models/zelvor-demo-en.zvm")" ]; then
  /usr/bin/python3 "$here/evaluate.py" shipped "$out" "$top/tests/slow_shipped/heldout.txt" \
    "$top/tests/slow_shipped/heldout_float.txt"
fi
zvmtool=${ZVMTOOL:-${ZELVOR_BUILD_DIR:-$top/build}/tools/zvmtool/zvmtool}
if [ -x "$zvmtool" ]; then
  "$zvmtool" check "$out"
else
  echo "export.sh: $zvmtool is not built; the file was not checked" >&2
fi
