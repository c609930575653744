"""Held-out evaluation of a .zvm model.

    evaluate.py make-set DIR [--count N]        held-out clips DIR/NNNN.wav with DIR/NNNN.txt
    evaluate.py float MODEL.zvm DIR OUT         float reference transcripts OUT/NNNN.txt, word error rate
    evaluate.py compare DIR REF_OUT ENGINE_OUT  engine word error rate and agreement with the reference
    evaluate.py vad MODEL.zvm [--count N]       frame accuracy of the model's VAD on held-out clips
    evaluate.py shipped MODEL.zvm SENTENCES OUT float transcripts of the end-to-end test's clips
    evaluate.py make-long OUT.wav [--minutes M] a long recording of held-out speech among music-like
                                                noise and silences, its sentences in OUT.txt and
                                                where each stretch starts in OUT.regions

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


def music(seconds, rng):
    """Plucked notes of a pentatonic scale in two voices, a bass line and hi-hats, through sox's reverb."""
    import subprocess
    import tempfile
    n = int(seconds * synth.SR)
    out = np.zeros(n + synth.SR)
    scale = [0, 2, 4, 7, 9]
    beat = rng.choice([0.2, 0.25, 0.3])
    for i in range(int(seconds / beat)):
        at = int(i * beat * synth.SR)
        for octave, share in ((1, 0.6), (2, 0.35)) if rng.random() < 0.8 else ((1, 0.6),):
            f = 110.0 * 2 ** (octave + rng.choice(scale) / 12)
            period = int(synth.SR / f)  # Karplus-Strong string
            buf = np.random.default_rng(rng.randrange(1 << 30)).uniform(-1, 1, period)
            note = np.empty(int(0.8 * synth.SR))
            for k in range(note.size):
                note[k] = buf[k % period]
                buf[k % period] = 0.996 * 0.5 * (buf[k % period] + buf[(k + 1) % period])
            out[at:at + note.size] += share * note[:n + synth.SR - at]
        if i % 4 == 0:
            t = np.arange(int(4 * beat * synth.SR)) / synth.SR
            f = 55.0 * 2 ** (rng.choice(scale) / 12)
            bass = (np.sin(2 * np.pi * f * t) + 0.3 * np.sin(4 * np.pi * f * t)) * np.exp(-t * 1.5)
            out[at:at + bass.size] += 0.5 * bass[:n + synth.SR - at]
        if i % 2 == 1:
            hat = np.random.default_rng(i).standard_normal(int(0.05 * synth.SR))
            hat = np.diff(hat, prepend=0) * np.exp(-np.arange(hat.size) / 200)
            out[at:at + hat.size] += 0.15 * hat[:n + synth.SR - at]
    out = out[:n]
    with tempfile.TemporaryDirectory() as tmp:
        a, b = os.path.join(tmp, "dry.wav"), os.path.join(tmp, "wet.wav")
        write_wav(a, 0.3 * out / max(np.abs(out).max(), 1e-9))
        subprocess.run(["sox", "-R", "-D", a, b, "reverb", "50"], check=True)  # repeatable, undithered
        return read_wav(b).numpy().astype(np.float64)[:n]


def make_long(path, minutes, seed=11):
    """Held-out espeak-ng speech (alone, over quiet noise or over music) between stretches of
    music-like noise, pink noise and silence; the sentences in order in the .txt beside it."""
    _, test = corpus.load()
    rng = random.Random(seed)
    variants = synth.available_variants()
    rms = lambda x: float(np.sqrt(np.mean(x ** 2))) if x.size else 0.0
    parts, said, regions, total = [], [], [], int(minutes * 60 * synth.SR)
    while sum(p.size for p in parts) < total:
        kind = rng.choice(["silence", "music", "noise", "speech", "speech", "speech music"])
        regions.append((sum(p.size for p in parts), kind))
        if kind == "silence":
            parts.append(np.random.default_rng(len(parts)).standard_normal(int(rng.uniform(3, 10) * synth.SR)) * 1e-4)
        elif kind == "music":
            parts.append(music(rng.uniform(8, 25), rng) * 10 ** rng.uniform(-0.5, 0))
        elif kind == "noise":
            w = np.random.default_rng(len(parts)).standard_normal(int(rng.uniform(4, 12) * synth.SR))
            spectrum = np.fft.rfft(w)
            spectrum /= np.sqrt(np.maximum(np.arange(spectrum.size), 1))  # pink
            w = np.fft.irfft(spectrum, n=w.size)
            parts.append(w / rms(w) * 10 ** rng.uniform(-2.5, -1.5))
        else:
            sentences = rng.sample(test, rng.randint(1, 3))
            pieces = []
            for s in sentences:
                wav, _ = synth.clean_utterance([s], rng, variants)
                pieces += [wav.numpy().astype(np.float64), np.zeros(int(rng.uniform(0.3, 1.5) * synth.SR))]
            speech = np.concatenate(pieces)
            speech *= 10 ** rng.uniform(-1.3, -0.3) / max(np.abs(speech).max(), 1e-9)
            if kind == "speech music":
                bed = music(speech.size / synth.SR, rng)
                speech += bed / rms(bed) * rms(speech) * 10 ** (-rng.uniform(8, 20) / 20)
            else:
                speech += np.random.default_rng(len(parts)).standard_normal(speech.size) * rms(speech) * 10 ** -2
            parts.append(speech)
            said += sentences
    x = np.clip(np.concatenate(parts), -1, 1)  # the last part whole, so every sentence is in
    write_wav(path, x)
    with open(os.path.splitext(path)[0] + ".txt", "w", encoding="utf-8") as f:
        f.write("".join(s + "\n" for s in said))
    with open(os.path.splitext(path)[0] + ".regions", "w", encoding="utf-8") as f:
        f.write("".join(f"{a / synth.SR:.3f}\t{kind}\n" for a, kind in regions))
    print(f"{path}: {x.size / synth.SR / 60:.1f} minutes, {len(said)} held-out sentences")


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
    a.add_argument("--count", type=int, default=30)
    a = sub.add_parser("make-long")
    a.add_argument("out")
    a.add_argument("--minutes", type=float, default=10)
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
    elif args.cmd == "make-long":
        make_long(args.out, args.minutes)
    elif args.cmd == "shipped":
        shipped_float(args.model, args.sentences, args.out)
    else:
        vad_accuracy(args.model, args.count)


if __name__ == "__main__":
    main()
