"""Write a trained recognizer (and VAD) as a .zvm file the engine binds.

    /usr/bin/python3 export.py --work work --out ../../models/zelvor-demo-en.zvm
"""
import argparse
import datetime
import math
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from model import Config, Recognizer  # noqa: E402
from tokenizer import PUNCT_TEXT, Tokenizer  # noqa: E402
from vad import Vad  # noqa: E402
from zvm_import import load_vad  # noqa: E402
from zvm_writer import (VAD_CONVS, ZvmWriter, add_vad_tensors, conv_taps_major,  # noqa: E402
                        read_zvm, vad_tensors)

NAME = "zelvor-demo-en"


def np32(t):
    return t.detach().cpu().float().numpy()


def round16(n):
    return (n + 15) // 16 * 16


def add_features(zw, c, model):
    fe = model.frontend
    zw.f32("mel.fb", np32(fe.fb))
    zw.f32("mel.window", np32(fe.window))
    i = np.arange(c.n_fft // 2, dtype=np.float64)
    zw.f32("mel.fft.cos", np.cos(2 * np.pi * i / c.n_fft))
    zw.f32("mel.fft.sin", np.sin(2 * np.pi * i / c.n_fft))


def add_feed_forward(zw, prefix, ff):
    zw.f32(prefix + "norm.w", np32(ff.norm.weight))
    zw.f32(prefix + "norm.b", np32(ff.norm.bias))
    zw.q8(prefix + "up", np32(ff.up.weight))
    zw.q8(prefix + "down", 0.5 * np32(ff.down.weight))  # the residual's half step


def add_encoder(zw, c, model):
    enc = model.encoder
    zw.f32("pos.freq", np32(enc.pos_freq))
    s = enc.sub
    C = c.sub_channels
    zw.f32("sub.conv0.w", np32(s.conv0.weight).reshape(C, 9))
    zw.f32("sub.conv0.b", np32(s.conv0.bias))
    zw.f32("sub.dw1.w", np32(s.dw1.weight).reshape(C, 9))
    zw.f32("sub.dw1.b", np32(s.dw1.bias))
    zw.q8("sub.pw1.w", np32(s.pw1.weight).reshape(C, C))
    zw.f32("sub.pw1.b", np32(s.pw1.bias))
    zw.f32("sub.dw2.w", np32(s.dw2.weight).reshape(C, 9))
    zw.f32("sub.dw2.b", np32(s.dw2.bias))
    zw.q8("sub.pw2.w", np32(s.pw2.weight).reshape(C, C))
    zw.f32("sub.pw2.b", np32(s.pw2.bias))
    zw.q8("sub.out.w", np32(s.out.weight))
    zw.f32("sub.out.b", np32(s.out.bias))
    for l, layer in enumerate(enc.layers):
        p = f"l{l}."
        add_feed_forward(zw, p + "ff1.", layer.ff1)
        a = layer.att
        zw.f32(p + "att.norm.w", np32(a.norm.weight))
        zw.f32(p + "att.norm.b", np32(a.norm.bias))
        for n in ("q", "k", "v", "pos", "o"):
            zw.q8(p + "att." + n, np32(getattr(a, n).weight))
        zw.f32(p + "att.bias_u", np32(a.bias_u))
        zw.f32(p + "att.bias_v", np32(a.bias_v))
        cv = layer.conv
        zw.f32(p + "conv.norm.w", np32(cv.norm.weight))
        zw.f32(p + "conv.norm.b", np32(cv.norm.bias))
        zw.q8(p + "conv.pw1", np32(cv.pw1.weight))
        zw.f32(p + "conv.dw", np32(cv.dw.weight).reshape(c.d_model, c.conv_kernel))
        zw.f32(p + "conv.dw_b", np32(cv.dw.bias))
        zw.q8(p + "conv.pw2", np32(cv.pw2.weight))
        add_feed_forward(zw, p + "ff2.", layer.ff2)
        zw.f32(p + "out.norm.w", np32(layer.out.weight))
        zw.f32(p + "out.norm.b", np32(layer.out.bias))


def add_decoder(zw, c, model):
    pr = model.predictor
    zw.f32("dec.embed", np32(pr.embed.weight))
    for l in range(c.pred_layers):
        zw.q8(f"dec.l{l}.wx", np32(getattr(pr.lstm, f"weight_ih_l{l}")))
        zw.q8(f"dec.l{l}.wh", np32(getattr(pr.lstm, f"weight_hh_l{l}")))
        zw.f32(f"dec.l{l}.b", np32(getattr(pr.lstm, f"bias_ih_l{l}") + getattr(pr.lstm, f"bias_hh_l{l}")))
    j = model.joint
    zw.q8("joint.enc.w", np32(j.enc.weight))
    zw.f32("joint.enc.b", np32(j.enc.bias))
    zw.q8("joint.pred.w", np32(j.pred.weight))
    zw.f32("joint.pred.b", np32(j.pred.bias))
    R = round16(j.out.weight.shape[0])
    w = np.zeros((R, c.joint_hidden), np.float32)
    b = np.zeros(R, np.float32)
    w[: j.out.weight.shape[0]] = np32(j.out.weight)
    b[: j.out.bias.shape[0]] = np32(j.out.bias)
    zw.q8("joint.out.w", w)
    zw.f32("joint.out.b", b)


def add_vad(zw, vad):
    convs = {n: (conv_taps_major(np32(getattr(vad, n).weight)), np32(getattr(vad, n).bias))
             for n, _, _ in VAD_CONVS}
    lstm = vad.lstm
    add_vad_tensors(zw, vad_tensors(
        convs, np32(lstm.weight_ih_l0).T, np32(lstm.weight_hh_l0).T,
        np32(lstm.bias_ih_l0 + lstm.bias_hh_l0), np32(vad.head.weight)[0], np32(vad.head.bias)))


def build(model, tok, vad, meta):
    c = model.c
    zw = ZvmWriter("parakeet-tdt", NAME)
    for k in ("sample_rate", "n_fft", "win_length", "hop_length", "n_mels"):
        zw.whole(k, getattr(c, k))
    for k in ("preemph", "log_guard", "norm_eps"):
        zw.real(k, getattr(c, k))
    for k in ("n_layers", "d_model", "n_heads", "ff_dim", "conv_kernel", "sub_channels"):
        zw.whole(k, getattr(c, k))
    zw.real("ln_eps", c.ln_eps)
    for k in ("vocab", "pred_hidden", "pred_layers", "joint_hidden"):
        zw.whole(k, getattr(c, k))
    zw.whole("n_durations", len(c.durations))
    zw.whole("max_symbols", c.max_symbols)
    for i, d in enumerate(c.durations):
        zw.whole(f"dur{i}", d)
    add_features(zw, c, model)
    add_encoder(zw, c, model)
    add_decoder(zw, c, model)
    add_vad(zw, vad)
    zw.vocabulary(tok.pieces, tok.piece_types(), PUNCT_TEXT)
    for k, v in meta.items():
        zw.metadata(k, str(v))
    return zw


def load(work, ckpt="ckpt.pt"):
    ck = torch.load(os.path.join(work, ckpt), map_location="cpu")
    model = Recognizer(Config(**ck["config"]))
    model.load_state_dict(ck["model"])
    model.eval()
    tok = Tokenizer.load(os.path.join(work, "tokenizer.json"))
    vad = Vad()
    vpath = os.path.join(work, "vad-best.pt")
    if not os.path.exists(vpath):
        vpath = os.path.join(work, "vad.pt")
    vstep = None
    if os.path.exists(vpath):
        vk = torch.load(vpath, map_location="cpu")
        vad.load_state_dict(vk["model"])
        vstep = vk["step"]
    vad.eval()
    return model, tok, vad, ck, vstep


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--out", default=os.path.join(HERE, "..", "..", "models", NAME + ".zvm"))
    ap.add_argument("--ckpt", default="ckpt.pt", help="checkpoint file in WORK (average.py writes one)")
    args = ap.parse_args()
    model, tok, vad, ck, vstep = load(args.work, args.ckpt)
    vad_meta = {"vad_steps": vstep}
    if vstep is None:
        # No VAD trained here: keep the one the current file ships rather than an untrained one,
        # with what the file says about it (a Silero VAD's source and licence).
        if not os.path.exists(args.out):
            sys.exit(f"no VAD checkpoint in {args.work} and no {args.out} to take one from")
        z = read_zvm(args.out)
        vad = load_vad(z)
        vad_meta = {k: v for k, v in z["meta"].items() if k.startswith("vad")}
        vstep = vad_meta.get("vad_steps", vad_meta.get("vad", "?"))
        print(f"VAD taken from {args.out} ({vstep})")
    meta = {
        "made_by": "tools/train (zelvor), from scratch",
        "data": "espeak-ng speech of English sentences from Debian's fortune files",
        "train_steps": ck["step"],
        "train_hours": f"{ck['seconds'] / 3600:.2f}",
        **({"averaged_steps": " ".join(map(str, ck["averaged"]))} if "averaged" in ck else {}),
        **vad_meta,
        "exported": datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ"),
    }
    size = build(model, tok, vad, meta).write(args.out)
    print(f"{args.out}: {size} bytes, step {ck['step']}, VAD {vstep}")


if __name__ == "__main__":
    main()
