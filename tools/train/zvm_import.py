"""Load a .zvm recognizer back into the PyTorch model (q8 weights dequantized).

The float reference decodes with exactly the shipped weights, so a comparison
with the engine isolates the engine's int8 activations and fixed arithmetic.
"""
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from model import Config, Recognizer  # noqa: E402
from tokenizer import Tokenizer  # noqa: E402
from vad import Vad  # noqa: E402
from zvm_writer import read_zvm, unpanel  # noqa: E402


def _set(param, value):
    with torch.no_grad():
        v = torch.from_numpy(np.ascontiguousarray(value, dtype=np.float32))
        param.copy_(v.reshape(param.shape))


def config_of(p):
    T = int(p["n_durations"])
    return Config(
        n_fft=p["n_fft"], win_length=p["win_length"], hop_length=p["hop_length"], n_mels=p["n_mels"],
        preemph=p["preemph"], log_guard=p["log_guard"], norm_eps=p["norm_eps"], n_layers=p["n_layers"],
        d_model=p["d_model"], n_heads=p["n_heads"], ff_dim=p["ff_dim"], conv_kernel=p["conv_kernel"],
        sub_channels=p["sub_channels"], ln_eps=p["ln_eps"], vocab=p["vocab"], pred_hidden=p["pred_hidden"],
        pred_layers=p["pred_layers"], joint_hidden=p["joint_hidden"],
        durations=[int(p[f"dur{i}"]) for i in range(T)], max_symbols=p["max_symbols"], dropout=0.0)


def load_recognizer(path):
    z = read_zvm(path)
    c = config_of(z["params"])
    t = z["tensors"]
    m = Recognizer(c)
    _set(m.frontend.fb, t["mel.fb"])
    _set(m.frontend.window, t["mel.window"])
    e = m.encoder
    _set(e.pos_freq, t["pos.freq"])
    s = e.sub
    for n in ("conv0", "dw1", "pw1", "dw2", "pw2"):
        _set(getattr(s, n).weight, t[f"sub.{n}.w"])
        _set(getattr(s, n).bias, t[f"sub.{n}.b"])
    _set(s.out.weight, t["sub.out.w"])
    _set(s.out.bias, t["sub.out.b"])
    for l, layer in enumerate(e.layers):
        p = f"l{l}."
        for n, ff in (("ff1", layer.ff1), ("ff2", layer.ff2)):
            _set(ff.norm.weight, t[p + n + ".norm.w"])
            _set(ff.norm.bias, t[p + n + ".norm.b"])
            _set(ff.up.weight, t[p + n + ".up"])
            _set(ff.down.weight, 2.0 * t[p + n + ".down"])
        a = layer.att
        _set(a.norm.weight, t[p + "att.norm.w"])
        _set(a.norm.bias, t[p + "att.norm.b"])
        for n in ("q", "k", "v", "pos", "o"):
            _set(getattr(a, n).weight, t[p + "att." + n])
        _set(a.bias_u, t[p + "att.bias_u"])
        _set(a.bias_v, t[p + "att.bias_v"])
        cv = layer.conv
        _set(cv.norm.weight, t[p + "conv.norm.w"])
        _set(cv.norm.bias, t[p + "conv.norm.b"])
        _set(cv.pw1.weight, t[p + "conv.pw1"])
        _set(cv.dw.weight, t[p + "conv.dw"])
        _set(cv.dw.bias, t[p + "conv.dw_b"])
        _set(cv.pw2.weight, t[p + "conv.pw2"])
        _set(layer.out.weight, t[p + "out.norm.w"])
        _set(layer.out.bias, t[p + "out.norm.b"])
    pr = m.predictor
    _set(pr.embed.weight, t["dec.embed"])
    for l in range(c.pred_layers):
        _set(getattr(pr.lstm, f"weight_ih_l{l}"), t[f"dec.l{l}.wx"])
        _set(getattr(pr.lstm, f"weight_hh_l{l}"), t[f"dec.l{l}.wh"])
        _set(getattr(pr.lstm, f"bias_ih_l{l}"), t[f"dec.l{l}.b"])
        _set(getattr(pr.lstm, f"bias_hh_l{l}"), np.zeros(4 * c.pred_hidden))
    j = m.joint
    _set(j.enc.weight, t["joint.enc.w"])
    _set(j.enc.bias, t["joint.enc.b"])
    _set(j.pred.weight, t["joint.pred.w"])
    _set(j.pred.bias, t["joint.pred.b"])
    n_out = j.out.weight.shape[0]
    _set(j.out.weight, t["joint.out.w"][:n_out])
    _set(j.out.bias, t["joint.out.b"][:n_out])
    m.eval()
    tok = Tokenizer(z["pieces"], [])
    return m, tok, z


def load_vad(z):
    t = z["tensors"]
    v = Vad()
    for n, cin in (("conv1", 129), ("conv2", 128), ("conv3", 64), ("conv4", 64)):
        conv = getattr(v, n)
        K, N = 3 * cin, conv.weight.shape[0]
        w = unpanel(t[f"vad.{n}.w"], K, N)  # (tap * in + ch) x out
        _set(conv.weight, w.reshape(3, cin, N).transpose(2, 1, 0))
        _set(conv.bias, t[f"vad.{n}.b"])
    _set(v.lstm.weight_ih_l0, unpanel(t["vad.lstm.wx"], 128, 512).T)
    _set(v.lstm.weight_hh_l0, unpanel(t["vad.lstm.wh"], 128, 512).T)
    _set(v.lstm.bias_ih_l0, t["vad.lstm.b"])
    _set(v.lstm.bias_hh_l0, np.zeros(512))
    _set(v.head.weight, t["vad.head.w"].T)
    _set(v.head.bias, t["vad.head.b"])
    v.eval()
    return v
