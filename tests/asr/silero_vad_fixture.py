"""A stand-in for Silero VAD v5's ONNX file: the same graph (If on sr == 16000, the 16 kHz
branch's weights as Constant nodes under the same names and shapes, the 8 kHz branch's under
its own), random weights.

    silero_vad_fixture.py OUT.onnx [--seed N] [--without NAME] [--shape NAME=AxB...] [--scale NAME=X]

Prints the file's SHA-256. --without (the constant under another name), --shape and --scale
spoil one 16 kHz constant, to test refusals.
"""
import argparse
import hashlib
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "convert"))
import silero_vad  # noqa: E402

ELSE_PREFIX = "If_0_else_branch__Inline_0__"
ELSE_SHAPES = {"stft.forward_basis_buffer": (130, 1, 128), "encoder.0.reparam_conv.weight": (128, 65, 3)}


def weights(rng):
    """Random weights of the 16 kHz branch at scales that spread its probabilities over (0, 1)."""
    gain = {"encoder": 3.0, "decoder.rnn": 3.0, "decoder.decoder": 6.0}
    w = {"stft.forward_basis_buffer": silero_vad.stft_basis()}
    for name, shape in silero_vad.CONSTANTS.items():
        if name in w:
            continue
        if len(shape) == 1:
            w[name] = 0.1 * rng.standard_normal(shape)
        else:
            g = next(v for k, v in gain.items() if name.startswith(k))
            w[name] = g / np.sqrt(np.prod(shape[1:])) * rng.standard_normal(shape)
    return {k: v.astype(np.float32) for k, v in w.items()}


class Branch:
    def __init__(self, prefix):
        self.prefix, self.nodes, self.n = prefix, [], 0

    def const(self, value, name=None):
        self.n += 1
        out = self.prefix + (name or f"/Constant_{self.n}_output_0")
        self.nodes.append(helper.make_node("Constant", [], [out], value=numpy_helper.from_array(value, out)))
        return out

    def ints(self, *v):
        return self.const(np.array(v, np.int64))

    def op(self, kind, inputs, outs=1, **attrs):
        self.n += 1
        names = [f"{self.prefix}/{kind}_{self.n}_output_{i}" for i in range(outs)]
        self.nodes.append(helper.make_node(kind, inputs, names, name=f"{self.prefix}/{kind}_{self.n}", **attrs))
        return names[0] if outs == 1 else names


def then_branch(w, names):
    b = Branch(silero_vad.PREFIX)
    c = {name: b.const(a, names.get(name, name)) for name, a in w.items()}

    def slice_(x, start, end, axis):
        return b.op("Slice", [x, b.ints(start), b.ints(end), b.ints(axis)])

    x = b.op("Pad", ["input", b.ints(0, 0, 0, 64)], mode="reflect")
    x = b.op("Unsqueeze", [x, b.ints(1)])
    spectrum = b.op("Conv", [x, c["stft.forward_basis_buffer"]], kernel_shape=[256], strides=[128], pads=[0, 0])
    re = b.op("Pow", [slice_(spectrum, 0, 129, 1), b.const(np.array(2.0, np.float32))])
    im = b.op("Pow", [slice_(spectrum, 129, 258, 1), b.const(np.array(2.0, np.float32))])
    y = b.op("Sqrt", [b.op("Add", [re, im])])
    for i, stride in enumerate((1, 2, 2, 1)):
        y = b.op("Conv", [y, c[f"encoder.{i}.reparam_conv.weight"], c[f"encoder.{i}.reparam_conv.bias"]],
                 kernel_shape=[3], strides=[stride], pads=[1, 1])
        y = b.op("Relu", [y])
    seq = b.op("Unsqueeze", [b.op("Squeeze", [y, b.ints(2)]), b.ints(0)])  # 1 step x B x 128

    def iofc(name):  # PyTorch's i, f, g, o rows as ONNX's i, o, f, c
        return b.op("Concat", [slice_(c[name], 0, 128, 0), slice_(c[name], 384, 512, 0),
                               slice_(c[name], 128, 384, 0)], axis=0)

    W = b.op("Unsqueeze", [iofc("decoder.rnn.weight_ih"), b.ints(0)])
    R = b.op("Unsqueeze", [iofc("decoder.rnn.weight_hh"), b.ints(0)])
    B = b.op("Unsqueeze", [b.op("Concat", [iofc("decoder.rnn.bias_ih"), iofc("decoder.rnn.bias_hh")], axis=0),
                           b.ints(0)])
    h0 = b.op("Unsqueeze", [b.op("Gather", ["state", b.const(np.array(0, np.int64))], axis=0), b.ints(0)])
    c0 = b.op("Unsqueeze", [b.op("Gather", ["state", b.const(np.array(1, np.int64))], axis=0), b.ints(0)])
    _, yh, yc = b.op("LSTM", [seq, W, R, B, "", h0, c0], outs=3, hidden_size=128)
    state = b.op("Concat", [yh, yc], axis=0)
    h = b.op("Unsqueeze", [b.op("Squeeze", [yh, b.ints(0)]), b.ints(2)])
    p = b.op("Relu", [h])
    p = b.op("Conv", [p, c["decoder.decoder.2.weight"], c["decoder.decoder.2.bias"]], kernel_shape=[1])
    p = b.op("ReduceMean", [b.op("Sigmoid", [p])], axes=[2], keepdims=0)
    return helper.make_graph(b.nodes, "then_branch", [], [
        helper.make_tensor_value_info(p, TensorProto.FLOAT, None),
        helper.make_tensor_value_info(state, TensorProto.FLOAT, None)])


def else_branch(rng):
    b = Branch(ELSE_PREFIX)
    for name, shape in ELSE_SHAPES.items():
        b.const(rng.standard_normal(shape).astype(np.float32), name)
    p = b.op("ReduceMean", ["input"], axes=[1], keepdims=1)
    state = b.op("Identity", ["state"])
    return helper.make_graph(b.nodes, "else_branch", [], [
        helper.make_tensor_value_info(p, TensorProto.FLOAT, None),
        helper.make_tensor_value_info(state, TensorProto.FLOAT, None)])


def build(seed=1, without=None, shape=None, scale=None):
    rng = np.random.default_rng(seed)
    w = weights(rng)
    names = {without: without + "_renamed"} if without else {}
    if shape:
        name, dims = shape
        w[name] = np.resize(w[name], dims).astype(np.float32)
    if scale:
        name, factor = scale
        w[name] = (w[name] * factor).astype(np.float32)
    nodes = [
        helper.make_node("Constant", [], ["Constant_0_output"], value=numpy_helper.from_array(np.array(16000, np.int64))),
        helper.make_node("Equal", ["sr", "Constant_0_output"], ["Equal_0_C"]),
        helper.make_node("If", ["Equal_0_C"], ["If_0_outputs_0", "If_0_outputs_1"], name="If_0",
                         then_branch=then_branch(w, names), else_branch=else_branch(rng)),
        helper.make_node("Identity", ["If_0_outputs_0"], ["output"]),
        helper.make_node("Identity", ["If_0_outputs_1"], ["stateN"]),
    ]
    graph = helper.make_graph(nodes, "silero_vad_stand_in", [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, ["batch", 576]),
        helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, "batch", 128]),
        helper.make_tensor_value_info("sr", TensorProto.INT64, [])], [
        helper.make_tensor_value_info("output", TensorProto.FLOAT, ["batch", 1]),
        helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, "batch", 128])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 16)], producer_name="spox")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--without")
    ap.add_argument("--shape")
    ap.add_argument("--scale")
    args = ap.parse_args()
    shape = None
    if args.shape:
        name, dims = args.shape.split("=")
        shape = (name, tuple(int(d) for d in dims.split("x")))
    scale = None
    if args.scale:
        name, factor = args.scale.split("=")
        scale = (name, float(factor))
    data = build(args.seed, args.without, shape, scale)
    with open(args.out, "wb") as f:
        f.write(data)
    print(hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    main()
