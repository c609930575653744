"""Held-out conversations kept as scripts (voices, sentences, pauses, levels, noise), which
espeak-ng and flite render again anywhere: the end-to-end test and the demo conversation are
made from these rather than shipped as audio.

    heldout.py make OUT.json --count 12 --seed 11     scripts from the held-out bank
    heldout.py render IN.json DIR                     DIR/NAME.wav and DIR/NAME.json (turns)
"""
import argparse
import json
import os
import random
import wave

import numpy as np

import conversation


def make(bank_path, count, seed, turns=(4, 7), max_seconds=32.0, speakers=(2, 3, 4), lead_in=0.0):
    bank = conversation.Bank(bank_path)
    rng = random.Random(seed)
    scripts = []
    while len(scripts) < count:
        n = speakers[len(scripts) % len(speakers)]
        s = conversation.plan(bank, rng, n, max_turns=rng.randint(*turns), lead_in=lead_in)
        mix, _, _ = conversation.render(s, lambda t, i: bank.clip(s["turns"][t]["clips"][i]))
        if len(mix) > max_seconds * conversation.SR:
            continue
        for t in s["turns"]:
            del t["clips"]  # bank positions mean nothing outside the bank
        s["name"] = f"conversation-{len(scripts) + 1:02d}"
        scripts.append(s)
    return scripts


def render(script):
    """(mix, labels, turns) of a script, its sentences spoken anew."""
    cache = {}

    def clip(t, i):
        turn = script["turns"][t]
        key = (t, i)
        if key not in cache:
            cache[key] = conversation.speak(script["voices"][turn["speaker"]], turn["texts"][i])
        return cache[key]
    return conversation.render(script, clip)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(conversation.SR)
        w.writeframes((np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes())


def reference_words(turns):
    """(word, speaker) in the order they are spoken, turn by turn by start."""
    words = []
    for spk, _, _, text in sorted(turns, key=lambda t: t[1]):
        words += [(w, spk) for w in text.split()]
    return words


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("out")
    m.add_argument("--bank", default="work/bank-test.npz")
    m.add_argument("--count", type=int, default=12)
    m.add_argument("--seed", type=int, default=11)
    m.add_argument("--speakers", type=int, nargs="+", default=[2, 3, 4])
    m.add_argument("--turns", type=int, nargs=2, default=[4, 7])
    m.add_argument("--max-seconds", type=float, default=32.0)
    m.add_argument("--lead-in", type=float, default=0.0, metavar="P",
                   help="share of conversations that begin after 1 to 12 s of silence")
    r = sub.add_parser("render")
    r.add_argument("scripts")
    r.add_argument("folder")
    a = ap.parse_args()
    if a.command == "make":
        scripts = make(a.bank, a.count, a.seed, tuple(a.turns), a.max_seconds, tuple(a.speakers), a.lead_in)
        with open(a.out, "w") as f:
            json.dump(scripts, f, indent=1)
    else:
        os.makedirs(a.folder, exist_ok=True)
        for s in json.load(open(a.scripts)):
            mix, _, turns = render(s)
            write_wav(os.path.join(a.folder, s["name"] + ".wav"), mix)
            with open(os.path.join(a.folder, s["name"] + ".json"), "w") as f:
                json.dump([dict(speaker=t[0], start=t[1], end=t[2], text=t[3]) for t in turns], f, indent=1)
