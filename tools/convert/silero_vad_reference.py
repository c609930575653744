"""A float64 reference of Silero VAD v5's 16 kHz branch, written from its ONNX constants in their
own layout (convolutions [out][in][tap], LSTMCell gates i, f, g, o, the STFT by the basis), to
check the mapping onto the vad.* tensors against what the graph computes.

    silero_vad_reference.py FILE.onnx AUDIO.f32 OUT.f64 [--sha256 HEX]

AUDIO.f32 is raw little-endian float samples at 16 kHz; OUT.f64 gets one probability a frame of
512 samples (the last partial frame zero-padded).
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import silero_vad  # noqa: E402

FRAME, CONTEXT, PAD = 512, 64, 64


def conv1d(x, w, b, stride, pad):
    """ONNX Conv over x [in][t] with w [out][in][tap], zero padding on both sides."""
    cout, cin, k = w.shape
    x = np.pad(x, ((0, 0), (pad, pad)))
    n = (x.shape[1] - k) // stride + 1
    y = np.empty((cout, n))
    for j in range(n):
        y[:, j] = np.einsum("oct,ct->o", w, x[:, j * stride:j * stride + k])
    return y if b is None else y + b[:, None]


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def probabilities(c, audio):
    c = {k: v.astype(np.float64) for k, v in c.items()}
    frames = -(-len(audio) // FRAME)
    x = np.zeros(frames * FRAME)
    x[:len(audio)] = audio
    context = np.zeros(CONTEXT)
    h, cell = np.zeros(128), np.zeros(128)
    out = np.empty(frames)
    for i in range(frames):
        chunk = np.concatenate([context, x[i * FRAME:(i + 1) * FRAME]])  # 576, as the wrapper feeds it
        context = chunk[-CONTEXT:]
        padded = np.pad(chunk, (0, PAD), mode="reflect")  # ONNX Pad reflect, pads [0, 64]
        spectrum = conv1d(padded[None], c["stft.forward_basis_buffer"], None, 128, 0)  # 258 x 4
        y = np.sqrt(spectrum[:129] ** 2 + spectrum[129:] ** 2)
        for layer, stride in enumerate((1, 2, 2, 1)):
            w, b = c[f"encoder.{layer}.reparam_conv.weight"], c[f"encoder.{layer}.reparam_conv.bias"]
            y = np.maximum(conv1d(y, w, b, stride, 1), 0.0)
        g = (c["decoder.rnn.weight_ih"] @ y[:, 0] + c["decoder.rnn.bias_ih"]
             + c["decoder.rnn.weight_hh"] @ h + c["decoder.rnn.bias_hh"])
        gi, gf, gg, go = np.split(g, 4)
        cell = sigmoid(gf) * cell + sigmoid(gi) * np.tanh(gg)
        h = sigmoid(go) * np.tanh(cell)
        logit = c["decoder.decoder.2.weight"][0, :, 0] @ np.maximum(h, 0.0) + c["decoder.decoder.2.bias"][0]
        out[i] = sigmoid(logit)  # the mean over the single position
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("onnx")
    ap.add_argument("audio")
    ap.add_argument("out")
    ap.add_argument("--sha256", default=silero_vad.SHA256)
    args = ap.parse_args()
    try:
        c, _ = silero_vad.read_constants(args.onnx, args.sha256)
    except silero_vad.ConversionError as e:
        sys.exit(str(e))
    audio = np.fromfile(args.audio, dtype="<f4").astype(np.float64)
    probabilities(c, audio).astype("<f8").tofile(args.out)


if __name__ == "__main__":
    main()
