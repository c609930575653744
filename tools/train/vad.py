"""The voice-activity detector the engine runs, and its training.

Per 512-sample frame: 64 samples of context, the frame, 64 reflected samples;
four 256-sample Hann-windowed spectra (magnitudes); four 1-D convolutions
over those 4 positions; an LSTM of 128 carried across frames; a head on the
rectified hidden state.

    nice -n 19 /usr/bin/python3 vad.py --work work --minutes 20
"""
import argparse
import os
import random
import sys
import time

import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus  # noqa: E402
import synth  # noqa: E402

FRAME, CTX = 512, 64


class Vad(nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("window", torch.hann_window(256, periodic=True))
        self.conv1 = nn.Conv1d(129, 128, 3, 1, 1)
        self.conv2 = nn.Conv1d(128, 64, 3, 2, 1)
        self.conv3 = nn.Conv1d(64, 64, 3, 2, 1)
        self.conv4 = nn.Conv1d(64, 128, 3, 1, 1)
        self.lstm = nn.LSTM(128, 128, batch_first=True)
        self.head = nn.Linear(128, 1)

    def spectra(self, wav):
        """wav (B, L), L a multiple of 512 -> (B*F, 129, 4) magnitudes."""
        B, L = wav.shape
        x = torch.nan_to_num(wav, nan=0.0, posinf=0.0, neginf=0.0).clamp(-1e6, 1e6)
        frames = x.view(B, L // FRAME, FRAME)
        ctx = torch.cat([torch.zeros(B, 1, CTX), frames[:, :-1, -CTX:]], 1)
        buf = torch.cat([ctx, frames], 2)  # 576 values
        refl = buf[:, :, 574 - torch.arange(64)]  # value 576 + k = value 574 - k
        buf = torch.cat([buf, refl], 2)  # 640
        an = buf.unfold(2, 256, 128)  # B, F, 4, 256
        spectrum = torch.fft.rfft(an * self.window, dim=-1)
        mag = (spectrum.real ** 2 + spectrum.imag ** 2).sqrt()
        return mag.reshape(-1, 4, 129).transpose(1, 2)

    def forward(self, wav, state=None):
        B = wav.shape[0]
        x = self.spectra(wav)
        x = F.relu(self.conv1(x))
        x = F.relu(self.conv2(x))
        x = F.relu(self.conv3(x))
        x = F.relu(self.conv4(x))  # (B*F, 128, 1)
        x = x.view(B, -1, 128)
        h, state = self.lstm(x, state)
        return self.head(F.relu(h))[..., 0], state  # logits per frame


def frame_labels(clean, lead, total, rel_db=-35.0, bridge_frames=6):
    """Speech where the clean speech's frame energy is within rel_db of its loudest
    frame; pauses shorter than bridge_frames inside speech count as speech."""
    n = total // FRAME
    lab = torch.zeros(n)
    padded = torch.zeros(n * FRAME)
    end = min(lead + clean.shape[0], n * FRAME)
    padded[lead:end] = clean[: end - lead]
    e = padded.view(n, FRAME).pow(2).mean(1)
    thr = e.max() * 10 ** (rel_db / 10)
    lab = (e > thr).float()
    idx = torch.nonzero(lab)[:, 0].tolist()
    for a, b in zip(idx, idx[1:]):
        if 1 < b - a <= bridge_frames:
            lab[a:b] = 1
    return lab


def example(sentences, rng, variants, seconds=(6, 14)):
    """A stretch of silence or noise with one or two utterances in it, and frame labels."""
    total = int(rng.uniform(*seconds) * synth.SR) // FRAME * FRAME
    sig = torch.zeros(total)
    clean_all = torch.zeros(total)
    for _ in range(rng.choice([0, 1, 1, 2, 2])):
        wav, _ = synth.clean_utterance([rng.choice(sentences)], rng, variants)
        if wav.shape[0] >= total:
            wav = wav[: total // 2]
        at = rng.randrange(0, total - wav.shape[0])
        clean_all[at:at + wav.shape[0]] += wav
    lab = frame_labels(clean_all, 0, total)
    peak = clean_all.abs().max()
    sig = clean_all / peak * 10 ** rng.uniform(-1.6, -0.1) if peak > 0 else clean_all
    level = 10 ** rng.uniform(-1.6, -0.1)
    noise = torch.randn(total)
    if rng.random() < 0.5:
        spectrum = torch.fft.rfft(noise)
        f = torch.arange(spectrum.shape[0], dtype=torch.float32) / spectrum.shape[0] * (synth.SR / 2)
        noise = torch.fft.irfft(spectrum / (1 + f / rng.uniform(100, 3000)), n=total)
    noise = noise / noise.pow(2).mean().sqrt()
    rms = sig.pow(2).mean().sqrt() if peak > 0 else torch.tensor(level * 0.1)
    snr = rng.uniform(10, 40) if rng.random() < 0.85 else 100.0
    sig = sig + noise * rms * 10 ** (-snr / 20)
    if rng.random() < 0.2:  # silence or noise alone, at some level
        sig = noise * 10 ** rng.uniform(-5, -2)
        lab = torch.zeros_like(lab)
    return sig.clamp(-1, 1), lab


def confusion(model, items):
    """Counts of (speech frames called speech, speech frames, silence frames called silence, silence frames)."""
    model.eval()
    counts = [0, 0, 0, 0]
    with torch.no_grad():
        for wav, lab in items:
            logit, _ = model(wav[None])
            pred = (logit[0] > 0).float()
            counts[0] += int(((pred == 1) & (lab == 1)).sum())
            counts[1] += int((lab == 1).sum())
            counts[2] += int(((pred == 0) & (lab == 0)).sum())
            counts[3] += int((lab == 0).sum())
    model.train()
    return counts


def accuracy(model, items):
    c = confusion(model, items)
    return (c[0] + c[2]) / max(c[1] + c[3], 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--minutes", type=float, default=20)
    ap.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    train_s, test_s = corpus.load()
    variants = synth.available_variants()
    rng = random.Random(int(time.time()))
    test_path = os.path.join(args.work, "vad_test.pt")
    if os.path.exists(test_path):
        test = torch.load(test_path)
    else:
        trng = random.Random(99)
        test = [example(test_s, trng, variants) for _ in range(30)]
        torch.save(test, test_path)
    path = os.path.join(args.work, "vad.pt")
    best_path = os.path.join(args.work, "vad-best.pt")  # what export takes
    model = Vad()
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    step, best = 0, 0.0
    if os.path.exists(path):
        ck = torch.load(path)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step = ck["step"]
    if os.path.exists(best_path):
        best = torch.load(best_path).get("accuracy", 0.0)

    def save():
        nonlocal best
        ck = {"model": model.state_dict(), "opt": opt.state_dict(), "step": step}
        torch.save(ck, path)
        acc = accuracy(model, test)
        print(f"vad step {step} selection-set frame accuracy {acc * 100:.2f}%", flush=True)
        if acc > best:
            best = acc
            torch.save(dict(ck, accuracy=acc), best_path)
    start = time.time()
    while time.time() - start < args.minutes * 60:
        batch = [example(train_s, rng, variants) for _ in range(8)]
        n = min(w.shape[0] for w, _ in batch) // FRAME
        wav = torch.stack([w[: n * FRAME] for w, _ in batch])
        lab = torch.stack([l[:n] for _, l in batch])
        logit, _ = model(wav)
        loss = F.binary_cross_entropy_with_logits(logit, lab)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        step += 1
        if step % 20 == 0:
            print(f"vad step {step} loss {float(loss):.4f}", flush=True)
        if step % 50 == 0:
            save()
    save()


if __name__ == "__main__":
    main()
