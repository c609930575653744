"""What the converter's tests share: clips of held-out speech, the engine's tokens, the demo
model's VAD for conversions that must not fetch one, and token agreement."""
import os
import subprocess
import sys
import tempfile

import numpy as np

from nemo_layout import TOP

sys.path.insert(0, os.path.join(TOP, "tools", "convert"))
sys.path.insert(0, os.path.join(TOP, "tools", "train"))
import convert  # noqa: E402
from zvm_writer import read_zvm  # noqa: E402

DEMO = os.path.join(TOP, "models", "zelvor-demo-en.zvm")
HELDOUT = os.path.join(TOP, "tests", "slow_shipped", "heldout.txt")
ENGINE = os.environ.get("ZELVOR_ENGINE_TOKENS", os.path.join(TOP, "build", "tests", "convert", "engine_tokens"))
ZVMTOOL = os.environ.get("ZELVOR_ZVMTOOL", os.path.join(TOP, "build", "tools", "zvmtool", "zvmtool"))
CONVERT = [sys.executable, os.path.join(TOP, "tools", "convert", "convert.py")]


def heldout_sentences(count):
    with open(HELDOUT, encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip()][:count]


def speak(sentence, folder, stem):
    """espeak-ng speech resampled by sox to 16 kHz floats: the path of the raw file."""
    wav, raw = os.path.join(folder, stem + ".wav"), os.path.join(folder, stem + ".f32")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", wav, sentence], check=True)
    subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", raw],
                   check=True)
    return raw


def samples(raw):
    return np.fromfile(raw, dtype="<f4")


def engine_tokens(model, raws):
    """[(piece, frame, frames)] per file, as the engine decodes it."""
    run = subprocess.run([ENGINE, model, *raws], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"engine_tokens failed: {run.stderr.strip()}")
    out = []
    for line in run.stdout.splitlines():
        toks = []
        for item in line.split():
            piece, rest = item.split("@")
            frame, frames = rest.split("+")
            toks.append((int(piece), int(frame), int(frames)))
        out.append(toks)
    return out


def demo_vad(zw):
    """Adds the demo model's VAD tensors as they are stored (their layouts kept)."""
    z = read_zvm(DEMO)
    for name, a in z["tensors"].items():
        if name.startswith("vad."):
            zw.f32(name, a.reshape(-1), rows=a.shape[0], cols=a.shape[1])


def convert_quietly(argv):
    notes = []
    size = convert.convert_file(argv, say=notes.append, add_vad=demo_vad)
    return size, notes


def edit_distance(a, b):
    d = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(b) + 1):
            cur = d[j]
            d[j] = min(d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] != b[j - 1]))
            prev = cur
    return d[len(b)]


def agreement(refs, hyps):
    """Share of the reference's pieces the engine matched (1 - edit distance / reference length),
    and the number of files whose piece sequences are identical."""
    errors = total = same = 0
    for r, h in zip(refs, hyps):
        rp, hp = [t[0] for t in r], [t[0] for t in h]
        errors += edit_distance(rp, hp)
        total += len(rp)
        same += rp == hp
    return 1.0 - errors / max(total, 1), same


def text_of(pieces, ids):
    return "".join(pieces[i] for i in ids).replace("\u2581", " ").strip()


class Folder:
    def __enter__(self):
        self.tmp = tempfile.TemporaryDirectory()
        return self.tmp.name

    def __exit__(self, *exc):
        self.tmp.cleanup()
