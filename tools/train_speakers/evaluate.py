"""Scores a diarizer .zvm on held-out conversation scripts, three ways:

- the float reference (the file's own weights in PyTorch, streaming as the engine streams) and
  the engine (engine_speakers) on frames: diarization error rate and speakers heard;
- zelvor-cli --speakers --json with a recognizer: the share of spoken words given the right
  speaker (best one-to-one mapping) and whether it names the right number of speakers;
- engine against float reference: the share of the recognized words whose speaker, the one most
  present over the word as the front end chooses it, is the same under both.

    evaluate.py MODEL.zvm SCRIPTS.json --cli build/src/cli/zelvor-cli \
        --engine build/tests/convert/engine_speakers --recognizer models/zelvor-demo-en.zvm
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

import heldout
import metrics
import model as M

STEP = 0.01  # seconds of one output frame
torch.set_num_threads(min(4, os.cpu_count() or 1))


def engine_probabilities(engine, model, samples, folder):
    raw = os.path.join(folder, "samples.f32")
    samples.astype("<f4").tofile(raw)
    run = subprocess.run([engine, model, raw], capture_output=True, text=True, check=True)
    return np.array([[float(v) for v in line.split()] for line in run.stdout.splitlines()], np.float32)


def transcribe(cli, recognizer, diarizer, wav):
    run = subprocess.run([cli, "-m", recognizer, "--speakers", "--diarizer", diarizer, "-f", "json", "-q", wav],
                         capture_output=True, text=True)
    if run.returncode:
        raise RuntimeError(f"zelvor-cli failed: {run.stderr.strip()}")
    doc = json.loads(run.stdout)
    return [(w["word"], seg["speaker"], w["start"], w["end"]) for seg in doc["segments"] for w in seg["words"]]


def word_speaker(prob, start, end):
    a = int(start / STEP)
    b = max(int(np.ceil(end / STEP)), a + 1)
    span = prob[a:b] if a < len(prob) else prob[-1:]
    return int(np.argmax(span.mean(0)))


def evaluate(model, scripts, cli, engine, recognizer, say=print):
    net = M.from_zvm(model)
    rows = []
    with tempfile.TemporaryDirectory() as d:
        for s in scripts:
            mix, labels, turns = heldout.render(s)
            wav = os.path.join(d, s["name"] + ".wav")
            heldout.write_wav(wav, mix)
            samples = np.round(np.clip(mix, -1, 1) * 32767).astype(np.float32) / 32768  # as the reader gives them
            with torch.no_grad():
                ref = torch.sigmoid(net.forward_stream(torch.tensor(samples)[None]))[0].numpy()
            eng = engine_probabilities(engine, model, samples, d) if engine else None
            words = transcribe(cli, recognizer, model, wav) if cli else []
            r = dict(name=s["name"], speakers=labels.shape[1], frames=len(labels))
            r["der_float"], r["speech"] = metrics.der(ref > 0.5, labels)
            r["heard_float"] = metrics.speakers_heard(ref > 0.5)
            if eng is not None:
                r["der_engine"], _ = metrics.der(eng > 0.5, labels)
                r["heard_engine"] = metrics.speakers_heard(eng > 0.5)
                r["frame_agreement"] = float(((eng > 0.5) == (ref > 0.5)).all(1).mean())
            if words:
                r["words_right"], r["aligned"] = metrics.word_attribution(
                    [(w, spk) for w, spk, _, _ in words], heldout.reference_words(turns))
                r["ref_words"] = len(heldout.reference_words(turns))
                r["named"] = len({spk for _, spk, _, _ in words})
                if eng is not None:
                    same = [word_speaker(eng, a, b) == word_speaker(ref, a, b) for _, _, a, b in words]
                    r["word_agreement"], r["words"] = float(np.mean(same)), len(same)
            say(json.dumps(r))
            rows.append(r)
    return rows, summary(rows)


def summary(rows):
    def weighted(key, weight):
        pairs = [(r[key], r[weight]) for r in rows if key in r]
        return sum(v * w for v, w in pairs) / max(sum(w for _, w in pairs), 1) if pairs else None
    out = dict(conversations=len(rows), der_float=weighted("der_float", "speech"),
               count_float=float(np.mean([r["heard_float"] == r["speakers"] for r in rows])))
    if any("der_engine" in r for r in rows):
        out.update(der_engine=weighted("der_engine", "speech"),
                   count_engine=float(np.mean([r["heard_engine"] == r["speakers"] for r in rows])),
                   frame_agreement=weighted("frame_agreement", "frames"))
    if any("words_right" in r for r in rows):
        out.update(words_right=weighted("words_right", "aligned"),
                   count_named=float(np.mean([r["named"] == r["speakers"] for r in rows if "named" in r])))
    if any("word_agreement" in r for r in rows):
        out["word_agreement"] = weighted("word_agreement", "words")
    return out


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("model")
    ap.add_argument("scripts")
    ap.add_argument("--cli")
    ap.add_argument("--engine")
    ap.add_argument("--recognizer")
    a = ap.parse_args()
    _, total = evaluate(a.model, json.load(open(a.scripts)), a.cli, a.engine, a.recognizer,
                        say=lambda line: print(line, file=sys.stderr))
    print(json.dumps(total, indent=1))
