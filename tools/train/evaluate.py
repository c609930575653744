"""Held-out evaluation of a .zvm model.

    evaluate.py make-set DIR [--count N]        held-out clips DIR/NNNN.wav with DIR/NNNN.txt
    evaluate.py float MODEL.zvm DIR OUT         float reference transcripts OUT/NNNN.txt, word error rate
    evaluate.py compare DIR REF_OUT ENGINE_OUT  engine word error rate and agreement with the reference
    evaluate.py vad MODEL.zvm                   frame accuracy of the model's VAD on held-out clips
    evaluate.py shipped MODEL.zvm SENTENCES OUT float transcripts of the end-to-end test's clips

The held-out sentences are never used in training (corpus.is_test).
"""
import argparse
import glob
import os
import random
import sys
import wave

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus  # noqa: E402
import synth  # noqa: E402
from decode import transcribe, word_errors  # noqa: E402


def write_wav(path, samples):
    pcm = np.clip(np.asarray(samples) * 32767.0, -32768, 32767).round().astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(synth.SR)
        w.writeframes(pcm.tobytes())


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == synth.SR and w.getnchannels() == 1 and w.getsampwidth() == 2
        pcm = np.frombuffer(w.readframes(w.getnframes()), "<i2")
    return torch.from_numpy(pcm.astype(np.float32) / 32768.0)


def clips(d):
    return sorted(glob.glob(os.path.join(d, "*.wav")))


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


def sentences_in(path):
    """The sentences of a clip folder (its NNNN.txt) or of a text file, one a line."""
    if os.path.isdir(path):
        return {read_text(t) for t in glob.glob(os.path.join(path, "*.txt"))}
    with open(path, encoding="utf-8") as f:
        return {l.strip() for l in f if l.strip()}


def make_set(d, count, seed=2024, exclude=()):
    os.makedirs(d, exist_ok=True)
    _, test = corpus.load()
    taken = set().union(*(sentences_in(p) for p in exclude))
    test = [s for s in test if s not in taken]
    rng = random.Random(seed)
    variants = synth.available_variants()
    chosen = rng.sample(test, min(count, len(test)))
    for i, s in enumerate(chosen):
        wav, text = synth.utterance([s], rng, variants)
        write_wav(os.path.join(d, f"{i:04d}.wav"), wav.numpy())
        with open(os.path.join(d, f"{i:04d}.txt"), "w", encoding="utf-8") as f:
            f.write(text + "\n")
    print(f"{len(chosen)} held-out clips in {d}")


def score(d, out):
    errs = words = 0
    for wav in clips(d):
        stem = os.path.splitext(os.path.basename(wav))[0]
        ref = read_text(os.path.join(d, stem + ".txt"))
        hyp_path = os.path.join(out, stem + ".txt")
        hyp = read_text(hyp_path) if os.path.exists(hyp_path) else ""
        e, n = word_errors(ref, hyp)
        errs += e
        words += n
    return errs / max(words, 1), words


def float_reference(model_path, d, out):
    from zvm_import import load_recognizer
    torch.set_num_threads(1)
    model, tok, _ = load_recognizer(model_path)
    os.makedirs(out, exist_ok=True)
    for wav in clips(d):
        stem = os.path.splitext(os.path.basename(wav))[0]
        text = transcribe(model, tok, [read_wav(wav)])[0]
        with open(os.path.join(out, stem + ".txt"), "w", encoding="utf-8") as f:
            f.write(text + "\n")
    wer, words = score(d, out)
    print(f"float reference: word error rate {wer * 100:.2f}% over {words} words")


def compare(d, ref_out, eng_out):
    same = total = 0
    for wav in clips(d):
        stem = os.path.splitext(os.path.basename(wav))[0]
        a = os.path.join(ref_out, stem + ".txt")
        b = os.path.join(eng_out, stem + ".txt")
        total += 1
        if os.path.exists(a) and os.path.exists(b) and read_text(a) == read_text(b):
            same += 1
    wer, words = score(d, eng_out)
    print(f"engine: word error rate {wer * 100:.2f}% over {words} words; "
          f"identical to the float reference for {same} of {total} clips ({100.0 * same / max(total, 1):.1f}%)")


def speak_plain(sentence, tmp):
    """The end-to-end test's clip recipe: espeak-ng en-us at 165 words a minute, sox to 16 kHz floats."""
    import subprocess
    wav, raw = os.path.join(tmp, "say.wav"), os.path.join(tmp, "say.f32")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "165", "-w", wav, sentence], check=True)
    subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", raw],
                   check=True)
    return torch.from_numpy(np.fromfile(raw, dtype="<f4").copy())


def shipped_float(model_path, sentences_path, out_path):
    import tempfile
    from zvm_import import load_recognizer
    torch.set_num_threads(1)
    model, tok, _ = load_recognizer(model_path)
    with open(sentences_path, encoding="utf-8") as f:
        sentences = [l.rstrip("\n") for l in f]
    out, errs, words = [], 0, 0
    with tempfile.TemporaryDirectory() as tmp:
        for s in sentences:
            hyp = transcribe(model, tok, [speak_plain(s, tmp)])[0]
            out.append(hyp)
            e, n = word_errors(s, hyp)
            errs, words = errs + e, words + n
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("".join(h + "\n" for h in out))
    print(f"float reference on {len(sentences)} test clips: word error rate {100.0 * errs / max(words, 1):.2f}%")


def vad_accuracy(model_path, count=30):
    import vad as vadmod
    from zvm_import import load_vad
    from zvm_writer import read_zvm
    torch.set_num_threads(1)
    v = load_vad(read_zvm(model_path))
    _, test = corpus.load()
    rng = random.Random(4321)  # not the set that picks the VAD checkpoint
    torch.manual_seed(4321)
    variants = synth.available_variants()
    items = [vadmod.example(test, rng, variants) for _ in range(count)]
    c = vadmod.confusion(v, items)
    print(f"VAD: held-out frame accuracy {100.0 * (c[0] + c[2]) / (c[1] + c[3]):.2f}% over {c[1] + c[3]} frames; "
          f"speech {c[0]}/{c[1]} ({100.0 * c[0] / max(c[1], 1):.2f}%), "
          f"silence {c[2]}/{c[3]} ({100.0 * c[2] / max(c[3], 1):.2f}%)")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("make-set")
    a.add_argument("dir")
    a.add_argument("--count", type=int, default=100)
    a.add_argument("--seed", type=int, default=2024)
    a.add_argument("--exclude", action="append", default=[], metavar="PATH",
                   help="leave out the sentences of this clip folder or text file (repeatable)")
    a = sub.add_parser("float")
    a.add_argument("model")
    a.add_argument("dir")
    a.add_argument("out")
    a = sub.add_parser("compare")
    a.add_argument("dir")
    a.add_argument("ref_out")
    a.add_argument("engine_out")
    a = sub.add_parser("vad")
    a.add_argument("model")
    a = sub.add_parser("shipped")
    a.add_argument("model")
    a.add_argument("sentences")
    a.add_argument("out")
    args = ap.parse_args()
    if args.cmd == "make-set":
        make_set(args.dir, args.count, args.seed, args.exclude)
    elif args.cmd == "float":
        float_reference(args.model, args.dir, args.out)
    elif args.cmd == "compare":
        compare(args.dir, args.ref_out, args.engine_out)
    elif args.cmd == "shipped":
        shipped_float(args.model, args.sentences, args.out)
    else:
        vad_accuracy(args.model)


if __name__ == "__main__":
    main()
