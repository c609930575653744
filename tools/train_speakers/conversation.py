"""Conversations of 1 to 4 synthetic voices with frame labels of who speaks when.

A bank holds clean utterances per voice (espeak-ng variants with their own pitch and rate,
flite's voices with their own pitch and tempo); conversations are put together from it on the
fly: turns of one or two sentences, pauses, back-to-back turns, a little overlap, each voice at
its own level, noise over the mix. Labels come from each voice's clean track, so overlaps and
pauses are labelled as they are heard.

The held-out bank is made from held-out sentences and voices drawn with another seed, so no
held-out conversation's sentences or voices were trained on.
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))
import corpus  # noqa: E402

SR = 16000
HOP = 160  # label frames of 10 ms, the diarizer's output frames
ESPEAK_ACCENTS = ["en", "en-us", "en-gb-x-rp", "en-gb-scotland", "en-029", "en-us-nyc"]
ESPEAK_VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "f1", "f2", "f3", "f4", "f5",
                   "klatt", "klatt2", "klatt3", "klatt4", "Andy", "Annie", "belinda", "david",
                   "edward", "iven", "john", "linda", "max", "paul", "steph", "adam", "anika",
                   "announcer", "aunty", "boris", "caleb", "grandma", "grandpa", "gustave",
                   "Alex", "Alicia", "Andrea", "Denis", "Gene", "Hugo", "Jacky", "Lee", "Marco",
                   "Michael", "Mike", "benjamin", "ed", "marcelo", "michel", "norbert", "pablo"]
FLITE_VOICES = ["kal16", "awb", "rms", "slt", "kal"]
_VARIANT_DIR = "/usr/lib/x86_64-linux-gnu/espeak-ng-data/voices/!v"


def espeak_variants():
    have = set(os.listdir(_VARIANT_DIR)) if os.path.isdir(_VARIANT_DIR) else set()
    return [v for v in ESPEAK_VARIANTS if v in have]


def draw_voice(rng, variants):
    """A voice: its timbre (what two speakers of one conversation never share) and its settings."""
    if rng.random() < 0.2:
        name = rng.choice(FLITE_VOICES)
        return dict(engine="flite", timbre="flite-" + name, voice=name,
                    f0=rng.uniform(0.75, 1.35), stretch=rng.uniform(0.85, 1.2))
    variant = rng.choice(variants)
    return dict(engine="espeak", timbre="espeak-" + variant, voice=rng.choice(ESPEAK_ACCENTS),
                variant=variant, pitch=rng.randint(20, 80), rate=rng.randint(135, 205))


def _read_wav(path):
    with wave.open(path) as w:
        sr, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()
        x = np.frombuffer(w.readframes(n), np.int16).astype(np.float32) / 32768
    if ch > 1:
        x = x.reshape(-1, ch).mean(1)
    if sr != SR:  # linear interpolation is enough for 8 and 22.05 kHz speech
        t = np.arange(int(len(x) * SR / sr)) * (sr / SR)
        x = np.interp(t, np.arange(len(x)), x).astype(np.float32)
    return x


# flite's default pitch per voice, which its f0 setting replaces
_FLITE_F0 = {"kal": 105, "kal16": 105, "awb": 115, "rms": 110, "slt": 160}


def speak(voice, text):
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        if voice["engine"] == "espeak":
            cmd = ["espeak-ng", "-v", voice["voice"] + "+" + voice["variant"], "-s", str(voice["rate"]),
                   "-p", str(voice["pitch"]), "-w", tmp.name, "--", text]
        else:
            f0 = _FLITE_F0[voice["voice"]] * voice["f0"]
            cmd = ["flite", "-voice", voice["voice"], "--setf", f"int_f0_target_mean={f0:.1f}",
                   "--setf", f"duration_stretch={voice['stretch']:.3f}", "-t", text, "-o", tmp.name]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = _read_wav(tmp.name)
    loud = np.nonzero(np.abs(x) > 0.01 * max(np.abs(x).max(), 1e-6))[0]
    if len(loud):  # the engines' own lead-in and tail silences are the conversation's to choose
        x = x[max(loud[0] - 160, 0): loud[-1] + 160]
    return x / max(np.abs(x).max(), 1e-6) * 0.9


def _speak_job(job):
    voice, text = job
    return (np.clip(speak(voice, text), -1, 1) * 32767).astype(np.int16)


def make_bank(path, held_out, voices, per_voice, seed, workers):
    """A bank of `voices` voices with `per_voice` sentences each, written to path (.npz)."""
    rng = random.Random(seed)
    train, test = corpus.load()
    sentences = test if held_out else train
    variants = espeak_variants()
    vs = [draw_voice(rng, variants) for _ in range(voices)]
    jobs, owner, texts = [], [], []
    for i, v in enumerate(vs):
        for s in rng.sample(sentences, per_voice):
            jobs.append((v, s))
            owner.append(i)
            texts.append(s)
    with ProcessPoolExecutor(workers) as ex:
        clips = list(ex.map(_speak_job, jobs, chunksize=16))
    offsets = np.cumsum([0] + [len(c) for c in clips]).astype(np.int64)
    np.save(samples_path(path), np.concatenate(clips))
    np.savez(path, offsets=offsets, owner=np.array(owner, np.int32),
             texts=np.array(json.dumps(texts)), voices=np.array(json.dumps(vs)))


def samples_path(path):
    # apart from the rest and memory-mapped, so runs side by side share one copy
    return os.path.splitext(path)[0] + ".samples.npy"


class Bank:
    def __init__(self, path):
        z = np.load(path)
        self.samples = np.load(samples_path(path), mmap_mode="r")
        self.offsets, self.owner = z["offsets"], z["owner"]
        self.texts = json.loads(str(z["texts"]))
        self.voices = json.loads(str(z["voices"]))
        self.by_voice = [[] for _ in self.voices]
        for u, v in enumerate(self.owner):
            self.by_voice[v].append(u)
        self.timbres = sorted({v["timbre"] for v in self.voices})

    def clip(self, u):
        return self.samples[self.offsets[u]:self.offsets[u + 1]].astype(np.float32) / 32768

    def pick_voices(self, rng, n):
        """n voices of n different timbres."""
        timbres = rng.sample(self.timbres, n)
        return [rng.choice([i for i, v in enumerate(self.voices) if v["timbre"] == t]) for t in timbres]


def activity(clean, frames):
    """Frames (10 ms) where a clean track is heard: energy within 35 dB of its loudest frame,
    pauses under 0.2 s inside speech filled, blips under 30 ms dropped."""
    n = min(len(clean) // HOP, frames)
    e = np.zeros(frames, np.float32)
    e[:n] = (clean[: n * HOP].reshape(n, HOP) ** 2).mean(1)
    on = e > max(e.max() * 10 ** -3.5, 1e-9)
    idx = np.nonzero(on)[0]
    for a, b in zip(idx[:-1], idx[1:]):
        if 1 < b - a <= 20:
            on[a:b] = True
    out = on.copy()
    i = 0
    while i < frames:
        if on[i]:
            j = i
            while j < frames and on[j]:
                j += 1
            if j - i < 3:
                out[i:j] = False
            i = j
        else:
            i += 1
    return out


def plan(bank, rng, n_speakers, seconds=None, max_turns=None, lead_in=0.0):
    """A conversation's script: who says which sentences when, at what level, with what noise.
    With `seconds` turns are added until it is that long and the mix is cut there (training);
    with `max_turns` it ends after whole turns (held-out sets, whose words are scored). A turn's
    `gap` is the time from the previous turn's end to its start, negative for an overlap.
    `lead_in` is the share of conversations that begin after 1 to 12 s of silence (at most half
    of `seconds`), as recordings do; the first voice must still come out first."""
    voices = bank.pick_voices(rng, n_speakers)
    pool = {v: rng.sample(bank.by_voice[v], len(bank.by_voice[v])) for v in voices}
    order = list(range(n_speakers))
    rng.shuffle(order)
    turns, length, cur, seen = [], rng.uniform(0.1, 1.0), None, 0
    if lead_in and rng.random() < lead_in:  # drawn only when asked, so other sets stay as they were
        length = rng.uniform(1.0, max(1.0, min(12.0, seconds / 2 if seconds else 12.0)))
    while True:
        if seen < n_speakers:  # everyone speaks early on, in a random order
            spk = order[seen]
            seen += 1
        else:
            spk = rng.choice([s for s in range(n_speakers) if s != cur] or [cur])
        ids = [pool[voices[spk]].pop() for _ in range(1 if rng.random() < 0.7 else 2) if pool[voices[spk]]]
        if not ids:
            break
        r = rng.random()
        if cur is None:
            gap = length
        elif r < 0.12 and spk != cur:  # a little overlap
            gap = -rng.uniform(0.2, 0.8)
        else:  # back to back, or a pause
            gap = rng.uniform(0.0, 0.1) if r < 0.35 else rng.uniform(0.2, 1.2)
        turn = dict(speaker=spk, clips=ids, texts=[bank.texts[u] for u in ids],
                    pauses=[rng.uniform(0.15, 0.6) for _ in ids[1:]], gap=gap)
        spoken = sum(len(bank.clip(u)) for u in ids) / SR + sum(turn["pauses"])
        if seconds:  # a short conversation cuts its turns short, so that every voice is heard in it
            turn["keep"] = max(0.7, rng.uniform(0.6, 1.4) * seconds / n_speakers)
            spoken = min(spoken, turn["keep"])
        turns.append(turn)
        length += gap + spoken
        cur = spk
        if seen == n_speakers and ((seconds and length >= seconds) or (max_turns and len(turns) >= max_turns)):
            break
    noise = None
    if rng.random() < 0.85:
        noise = dict(snr=rng.uniform(12, 40), corner=rng.uniform(100, 2000) if rng.random() < 0.5 else None,
                     seed=rng.getrandbits(32))
    return dict(voices=[bank.voices[v] for v in voices], turns=turns, seconds=seconds,
                tail=rng.uniform(0.3, 1.0), levels=[rng.uniform(-14, 0) for _ in voices],
                gain=rng.uniform(-28, -1), noise=noise)


def render(script, clip):
    """The script's mix, labels (frames x speakers, numbered by first appearance) and turns
    (speaker, first sample, end sample, text); clip(turn, i) gives the i-th sentence's samples."""
    n = len(script["voices"])
    placed, end = [], 0
    for t, turn in enumerate(script["turns"]):
        parts = []
        for i in range(len(turn["texts"])):
            if i:
                parts.append(np.zeros(int(turn["pauses"][i - 1] * SR), np.float32))
            parts.append(clip(t, i))
        wav = np.concatenate(parts)[: int(turn.get("keep", 1e9) * SR)] * 10 ** (script["levels"][turn["speaker"]] / 20)
        start = max(end + int(turn["gap"] * SR), 0)
        placed.append((turn["speaker"], start, wav, " ".join(turn["texts"])))
        end = max(end, start + len(wav))
    total = int(script["seconds"] * SR) if script["seconds"] else end + int(script["tail"] * SR)
    tracks = np.zeros((n, total), np.float32)
    for spk, start, wav, _ in placed:
        stop = min(start + len(wav), total)
        if stop > start:
            tracks[spk, start:stop] += wav[: stop - start]
    frames = total // HOP
    labels = np.stack([activity(tracks[s], frames) for s in range(n)], 1)
    mix = _noise_and_level(tracks.sum(0), script["gain"], script["noise"])
    first = [np.argmax(labels[:, s]) if labels[:, s].any() else frames for s in range(n)]
    rank = sorted(range(n), key=lambda s: (first[s], s))
    renum = {s: i for i, s in enumerate(rank)}
    turns = [(renum[s], a, min(a + len(w), total), text) for s, a, w, text in placed if a < total]
    return mix.astype(np.float32), labels[:, rank], turns


def compose(bank, rng, n_speakers, seconds=None, max_turns=None, lead_in=0.0):
    """A conversation from the bank: (mix, labels, turns) as `render` gives them."""
    script = plan(bank, rng, n_speakers, seconds, max_turns, lead_in)
    return render(script, lambda t, i: bank.clip(script["turns"][t]["clips"][i]))


def _noise_and_level(mix, gain_db, noise):
    mix = mix / max(np.abs(mix).max(), 1e-6) * 10 ** (gain_db / 20)
    if noise:
        rms = math.sqrt(float((mix ** 2).mean()) + 1e-12)
        hiss = np.random.default_rng(noise["seed"]).standard_normal(len(mix)).astype(np.float32)
        if noise["corner"]:  # falling off above a corner
            spectrum = np.fft.rfft(hiss)
            f = np.arange(len(spectrum)) / len(spectrum) * (SR / 2)
            hiss = np.fft.irfft(spectrum / (1 + f / noise["corner"]), n=len(mix)).astype(np.float32)
        hiss /= math.sqrt(float((hiss ** 2).mean()) + 1e-12)
        mix = mix + hiss * rms * 10 ** (-noise["snr"] / 20)
    return np.clip(mix, -1, 1)


SPEAKER_SHARES = (0.1, 0.3, 0.3, 0.3)  # conversations of 1, 2, 3 and 4 speakers


def speaker_count(rng, weights=SPEAKER_SHARES):
    return 1 + rng.choices(range(len(weights)), weights)[0]


if __name__ == "__main__":
    import argparse
    ap = argparse.ArgumentParser(description="make a bank of clean utterances")
    ap.add_argument("out")
    ap.add_argument("--held-out", action="store_true")
    ap.add_argument("--voices", type=int, default=400)
    ap.add_argument("--per-voice", type=int, default=24)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=os.cpu_count())
    a = ap.parse_args()
    make_bank(a.out, a.held_out, a.voices, a.per_voice, a.seed, a.workers)
