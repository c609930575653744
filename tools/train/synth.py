"""Speech from espeak-ng, varied in voice, rate, pitch and word gap, at 16 kHz."""
import os
import random
import subprocess
import tempfile

import numpy as np
import torch
import torchaudio

SR = 16000
VOICES = ["en", "en-us", "en-gb-x-rp", "en-gb-scotland", "en-029", "en-gb-x-gbclan",
          "en-gb-x-gbcwmd", "en-us-nyc"]
VARIANTS = ["", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5",
            "klatt", "klatt2", "klatt3", "klatt4", "croak", "whisper", "Andy", "Annie",
            "belinda", "david", "edward", "iven", "john", "linda", "max", "paul", "steph"]
_VARIANT_DIR = "/usr/lib/x86_64-linux-gnu/espeak-ng-data/voices/!v"


def available_variants():
    if not os.path.isdir(_VARIANT_DIR):
        return [""]
    have = set(os.listdir(_VARIANT_DIR))
    return [v for v in VARIANTS if v == "" or v in have]


def speak(text, voice="en-us", variant="", rate=170, pitch=50, gap=0):
    """Float samples in [-1, 1] at 16 kHz."""
    v = voice + ("+" + variant if variant else "")
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        subprocess.run(["espeak-ng", "-v", v, "-s", str(rate), "-p", str(pitch),
                        "-g", str(gap), "-w", tmp.name, "--", text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wav, sr = torchaudio.load(tmp.name)
    wav = wav.mean(0)
    if sr != SR:
        if sr not in _resamplers:
            _resamplers[sr] = torchaudio.transforms.Resample(sr, SR)
        wav = _resamplers[sr](wav[None])[0]
    return wav


_resamplers = {}


def random_voice(rng, variants):
    return dict(voice=rng.choice(VOICES), variant=rng.choice(variants),
                rate=rng.randint(130, 220), pitch=rng.randint(25, 75), gap=rng.choice([0, 0, 0, 1, 2, 4]))


def augment(wav, rng, lead=(0.05, 0.5), trail=(0.05, 0.5), cold_start=0.0):
    """Silence around the speech, a level change and light noise. A `cold_start` share of the
    utterances begins at the first sound instead, as a recording cut mid-speech does."""
    a = int(rng.uniform(*lead) * SR)
    if cold_start and rng.random() < cold_start:
        loud = (wav.abs() > 0.02 * wav.abs().max()).nonzero()
        if len(loud):
            wav, a = wav[int(loud[0]):], 0
    b = int(rng.uniform(*trail) * SR)
    wav = torch.cat([torch.zeros(a), wav, torch.zeros(b)])
    peak = wav.abs().max().clamp_min(1e-6)
    wav = wav / peak * 10 ** rng.uniform(-1.6, -0.05)
    if rng.random() < 0.8:
        rms = wav.pow(2).mean().sqrt()
        snr = rng.uniform(15, 45)
        noise = torch.randn(wav.shape[0])
        if rng.random() < 0.5:  # noise falling off above a random corner
            spectrum = torch.fft.rfft(noise)
            f = torch.arange(spectrum.shape[0], dtype=torch.float32) / spectrum.shape[0] * (SR / 2)
            spectrum = spectrum / (1 + f / rng.uniform(100, 2000))
            noise = torch.fft.irfft(spectrum, n=wav.shape[0])
        noise = noise / noise.pow(2).mean().sqrt().clamp_min(1e-9)
        wav = wav + noise * rms * 10 ** (-snr / 20)
    return wav.clamp(-1, 1)


def clean_utterance(sentences, rng, variants):
    """Sentences spoken by one voice with short pauses between them, and their text."""
    voice = random_voice(rng, variants)
    parts = []
    for i, s in enumerate(sentences):
        parts.append(speak(s, **voice))
        if i + 1 < len(sentences):
            parts.append(torch.zeros(int(rng.uniform(0.1, 0.6) * SR)))
    return torch.cat(parts), " ".join(sentences)


def utterance(sentences, rng, variants):
    """One augmented utterance and its text."""
    wav, text = clean_utterance(sentences, rng, variants)
    return augment(wav, rng), text


if __name__ == "__main__":
    rng = random.Random(1)
    var = available_variants()
    print(var)
    w, t = utterance(["Hello there, how are you?"], rng, var)
    print(t, w.shape, float(w.abs().max()))
