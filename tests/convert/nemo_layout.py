"""Checkpoints in the training framework's own .nemo layout, made here for the converter's tests:
the tar members, config keys, state-dict key names and shapes, and a SentencePiece model file,
as the public releases hold them. Weights are random, or the shipped demo model's carried back
into that layout (the folds undone)."""
import collections
import copy
import io
import math
import os
import sys
import tarfile
import uuid

import numpy as np
import torch

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(TOP, "tools", "convert"))
sys.path.insert(0, os.path.join(TOP, "tools", "train"))
from sentencepiece_model import CONTROL, NORMAL, UNKNOWN, write_model  # noqa: E402
from zvm_writer import read_zvm  # noqa: E402

# Sizes of a small model that binds, and of the released 0.6B models.
SMALL = dict(n_mels=64, n_fft=512, win=400, hop=160, d_model=64, n_heads=2, ff_factor=4, conv_kernel=9,
             sub_channels=32, n_layers=2, vocab=96, pred_hidden=64, pred_layers=2, joint_hidden=64,
             durations=[0, 1, 2, 3, 4], joint_dropout=0.2, max_symbols=10)
PARAKEET_V2 = dict(SMALL, n_mels=128, d_model=1024, n_heads=8, conv_kernel=9, sub_channels=256, n_layers=24,
                   vocab=1024, pred_hidden=640, pred_layers=2, joint_hidden=640)
PARAKEET_V3 = dict(PARAKEET_V2, vocab=8192)


def config(shape, xscaling=True, names=None):
    """model_config.yaml of a FastConformer TDT model, as the framework saves it."""
    s = shape
    names = names or artifact_names()
    D = s["d_model"]
    return {
        "sample_rate": 16000,
        "target": "nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel",
        "tokenizer": {"dir": None, "type": "bpe", "model_path": "nemo:" + names["model"],
                      "vocab_path": "nemo:" + names["vocab"], "spe_tokenizer_vocab": "nemo:" + names["spe"]},
        "preprocessor": {
            "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
            "sample_rate": 16000, "normalize": "per_feature", "window_size": s["win"] / 16000,
            "window_stride": s["hop"] / 16000, "window": "hann", "features": s["n_mels"], "n_fft": s["n_fft"],
            "log": True, "frame_splicing": 1, "dither": 1e-05, "pad_to": 0, "pad_value": 0.0},
        "spec_augment": {"_target_": "nemo.collections.asr.modules.SpectrogramAugmentation", "freq_masks": 2,
                         "time_masks": 10, "freq_width": 27, "time_width": 0.05},
        "encoder": {
            "_target_": "nemo.collections.asr.modules.ConformerEncoder", "feat_in": s["n_mels"], "feat_out": -1,
            "n_layers": s["n_layers"], "d_model": D, "use_bias": False, "subsampling": "dw_striding",
            "subsampling_factor": 8, "subsampling_conv_channels": s["sub_channels"],
            "causal_downsampling": False, "ff_expansion_factor": s["ff_factor"],
            "self_attention_model": "rel_pos", "n_heads": s["n_heads"], "att_context_size": [-1, -1],
            "att_context_style": "regular", "xscaling": xscaling, "untie_biases": True, "pos_emb_max_len": 5000,
            "conv_kernel_size": s["conv_kernel"], "conv_norm_type": "batch_norm", "conv_context_size": None,
            "dropout": 0.1, "dropout_pre_encoder": 0.1, "dropout_emb": 0.0, "dropout_att": 0.1,
            "stochastic_depth_drop_prob": 0.0, "stochastic_depth_mode": "linear",
            "stochastic_depth_start_layer": 1},
        "decoder": {
            "_target_": "nemo.collections.asr.modules.RNNTDecoder", "normalization_mode": None,
            "random_state_sampling": False, "blank_as_pad": True,
            "prednet": {"pred_hidden": s["pred_hidden"], "pred_rnn_layers": s["pred_layers"], "t_max": None,
                        "dropout": 0.2},
            "vocab_size": s["vocab"]},
        "joint": {
            "_target_": "nemo.collections.asr.modules.RNNTJoint", "log_softmax": None, "preserve_memory": False,
            "fuse_loss_wer": True, "fused_batch_size": 4,
            "jointnet": {"joint_hidden": s["joint_hidden"], "activation": "relu", "dropout": s["joint_dropout"],
                         "encoder_hidden": D, "pred_hidden": s["pred_hidden"]},
            "num_extra_outputs": len(s["durations"]), "num_classes": s["vocab"]},
        "decoding": {"strategy": "greedy_batch", "model_type": "tdt", "durations": list(s["durations"]),
                     "greedy": {"max_symbols": s["max_symbols"]}},
        "model_defaults": {"enc_hidden": D, "pred_hidden": s["pred_hidden"], "joint_hidden": s["joint_hidden"],
                           "tdt_durations": list(s["durations"]), "num_tdt_durations": len(s["durations"])},
        "loss": {"loss_name": "tdt", "tdt_kwargs": {"fastemit_lambda": 0.0, "clamp": -1.0,
                                                     "durations": list(s["durations"]), "sigma": 0.02,
                                                     "omega": 0.1}},
    }


def artifact_names():
    u = uuid.uuid4().hex
    return {"model": f"{u}_tokenizer.model", "vocab": f"{uuid.uuid4().hex}_vocab.txt",
            "spe": f"{uuid.uuid4().hex}_tokenizer.vocab"}


def joint_index(shape):
    return 2 if shape["joint_dropout"] > 0 else 1


def slaney_filterbank(n_fft, n_mels):
    """The framework's filterbank, made by torchaudio (not by the converter's own code)."""
    import torchaudio
    return torchaudio.functional.melscale_fbanks(n_fft // 2 + 1, 0.0, 8000.0, n_mels, 16000, norm="slaney",
                                                 mel_scale="slaney").t().contiguous()


def random_state(shape, seed=1):
    """A state dict of the shape's model: weights scaled like a trained network's, so that
    activations stay in range through every layer."""
    s = shape
    g = torch.Generator().manual_seed(seed)
    D, C, M, K, Hn = s["d_model"], s["sub_channels"], s["n_mels"], s["conv_kernel"], s["n_heads"]
    F_, H, J, V = int(D * s["ff_factor"]), s["pred_hidden"], s["joint_hidden"], s["vocab"]
    rows = V + 1 + len(s["durations"])

    def w(*dims, fan_in=None):
        fan = fan_in or (dims[1] * (int(np.prod(dims[2:])) if len(dims) > 2 else 1))
        return torch.randn(*dims, generator=g) / math.sqrt(fan)

    def b(n, scale=0.05):
        return torch.randn(n, generator=g) * scale

    sd = collections.OrderedDict()
    sd["preprocessor.featurizer.window"] = torch.hann_window(s["win"], periodic=False)
    sd["preprocessor.featurizer.fb"] = slaney_filterbank(s["n_fft"], M)[None]
    pre = "encoder.pre_encode."
    sd[pre + "conv.0.weight"] = w(C, 1, 3, 3) * 1.4
    sd[pre + "conv.0.bias"] = b(C)
    for dw, pw in ((2, 3), (5, 6)):
        sd[f"{pre}conv.{dw}.weight"] = w(C, 1, 3, 3) * 1.4
        sd[f"{pre}conv.{dw}.bias"] = b(C)
        sd[f"{pre}conv.{pw}.weight"] = w(C, C, 1, 1) * 1.4
        sd[f"{pre}conv.{pw}.bias"] = b(C)
    sd[pre + "out.weight"] = w(D, C * (M // 8))
    sd[pre + "out.bias"] = b(D)
    for l in range(s["n_layers"]):
        p = f"encoder.layers.{l}."
        for n in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            sd[p + n + ".weight"] = 1 + b(D, 0.1)
            sd[p + n + ".bias"] = b(D)
        for n in (1, 2):
            sd[f"{p}feed_forward{n}.linear1.weight"] = w(F_, D)
            sd[f"{p}feed_forward{n}.linear2.weight"] = w(D, F_) * 0.5
        for n in ("linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"):
            sd[f"{p}self_attn.{n}.weight"] = w(D, D) * (2.0 if n in ("linear_q", "linear_k") else 1.0)
        sd[p + "self_attn.pos_bias_u"] = b(Hn * (D // Hn), 0.2).view(Hn, D // Hn)
        sd[p + "self_attn.pos_bias_v"] = b(Hn * (D // Hn), 0.2).view(Hn, D // Hn)
        sd[p + "conv.pointwise_conv1.weight"] = w(2 * D, D, 1)
        sd[p + "conv.depthwise_conv.weight"] = w(D, 1, K)
        sd[p + "conv.batch_norm.weight"] = 1 + b(D, 0.1)
        sd[p + "conv.batch_norm.bias"] = b(D)
        sd[p + "conv.batch_norm.running_mean"] = b(D, 0.5)
        sd[p + "conv.batch_norm.running_var"] = 0.05 + 4 * torch.rand(D, generator=g)
        sd[p + "conv.batch_norm.num_batches_tracked"] = torch.tensor(1000, dtype=torch.long)
        sd[p + "conv.pointwise_conv2.weight"] = w(D, D, 1)
    embed = torch.randn(V + 1, H, generator=g)
    embed[V] = 0  # the padding row
    sd["decoder.prediction.embed.weight"] = embed
    for u in range(s["pred_layers"]):
        q = f"decoder.prediction.dec_rnn.lstm."
        sd[f"{q}weight_ih_l{u}"] = w(4 * H, H)
        sd[f"{q}weight_hh_l{u}"] = w(4 * H, H)
        sd[f"{q}bias_ih_l{u}"] = b(4 * H, 0.1)
        sd[f"{q}bias_hh_l{u}"] = b(4 * H, 0.1)
    sd["joint.pred.weight"] = w(J, H)
    sd["joint.pred.bias"] = b(J)
    sd["joint.enc.weight"] = w(J, D)
    sd["joint.enc.bias"] = b(J)
    i = joint_index(s)
    sd[f"joint.joint_net.{i}.weight"] = w(rows, J) * 8.0
    sd[f"joint.joint_net.{i}.bias"] = b(rows)
    return sd


def random_pieces(V):
    """V pieces like a trained tokenizer's: <unk>, word starts with "▁", continuations, marks."""
    pieces = [("<unk>", 0.0, UNKNOWN), ("\u2581", -1.0, NORMAL), (".", -2.0, NORMAL), (",", -3.0, NORMAL),
              ("'", -4.0, NORMAL), ("?", -5.0, NORMAL)]
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    k = 0
    while len(pieces) < V:
        a, c = letters[k % 26], letters[(k // 26) % 26]
        text = ("\u2581" + a + c) if k % 2 else (a + c + letters[(k // 7) % 26])
        if all(text != p[0] for p in pieces):
            pieces.append((text, -float(len(pieces)), NORMAL))
        k += 1
    return pieces


def from_zvm(path, xscaling, seed=3):
    """The demo model carried back into the framework's layout and semantics: (shape, state,
    pieces). Its depthwise bias goes into a batch norm, its summed LSTM bias is split in two,
    and its trained blank row becomes the zero padding row the framework starts from."""
    z = read_zvm(path)
    p, t = z["params"], z["tensors"]
    D, C, M, K, Hn = p["d_model"], p["sub_channels"], p["n_mels"], p["conv_kernel"], p["n_heads"]
    V, H = p["vocab"], p["pred_hidden"]
    T = int(p["n_durations"])
    shape = dict(n_mels=M, n_fft=p["n_fft"], win=p["win_length"], hop=p["hop_length"], d_model=D, n_heads=Hn,
                 ff_factor=p["ff_dim"] / D, conv_kernel=K, sub_channels=C, n_layers=p["n_layers"], vocab=V,
                 pred_hidden=H, pred_layers=p["pred_layers"], joint_hidden=p["joint_hidden"],
                 durations=[int(p[f"dur{i}"]) for i in range(T)], joint_dropout=0.0,
                 max_symbols=p["max_symbols"])
    g = torch.Generator().manual_seed(seed)

    def f(a):
        return torch.from_numpy(np.ascontiguousarray(a, dtype=np.float32))

    sd = collections.OrderedDict()
    sd["preprocessor.featurizer.window"] = f(t["mel.window"][:, 0])
    sd["preprocessor.featurizer.fb"] = f(t["mel.fb"])[None]
    pre = "encoder.pre_encode."
    sd[pre + "conv.0.weight"] = f(t["sub.conv0.w"]).view(C, 1, 3, 3)
    sd[pre + "conv.0.bias"] = f(t["sub.conv0.b"][:, 0])
    for n, dw, pw in (("1", 2, 3), ("2", 5, 6)):
        sd[f"{pre}conv.{dw}.weight"] = f(t[f"sub.dw{n}.w"]).view(C, 1, 3, 3)
        sd[f"{pre}conv.{dw}.bias"] = f(t[f"sub.dw{n}.b"][:, 0])
        sd[f"{pre}conv.{pw}.weight"] = f(t[f"sub.pw{n}.w"]).view(C, C, 1, 1)
        sd[f"{pre}conv.{pw}.bias"] = f(t[f"sub.pw{n}.b"][:, 0])
    out = t["sub.out.w"].reshape(D, M // 8, C).transpose(0, 2, 1).reshape(D, C * (M // 8))
    bias = t["sub.out.b"][:, 0]
    scale = math.sqrt(D) if xscaling else 1.0
    sd[pre + "out.weight"] = f(out / scale)
    sd[pre + "out.bias"] = f(bias / scale)
    for l in range(p["n_layers"]):
        s, e = f"encoder.layers.{l}.", f"l{l}."
        for nemo, ours in (("norm_feed_forward1", "ff1.norm"), ("norm_self_att", "att.norm"),
                           ("norm_conv", "conv.norm"), ("norm_feed_forward2", "ff2.norm"), ("norm_out", "out.norm")):
            sd[s + nemo + ".weight"] = f(t[e + ours + ".w"][:, 0])
            sd[s + nemo + ".bias"] = f(t[e + ours + ".b"][:, 0])
        for n in (1, 2):
            sd[f"{s}feed_forward{n}.linear1.weight"] = f(t[f"{e}ff{n}.up"])
            sd[f"{s}feed_forward{n}.linear2.weight"] = f(t[f"{e}ff{n}.down"] * 2.0)
        for nemo, ours in (("linear_q", "q"), ("linear_k", "k"), ("linear_v", "v"), ("linear_out", "o"),
                           ("linear_pos", "pos")):
            sd[f"{s}self_attn.{nemo}.weight"] = f(t[f"{e}att.{ours}"])
        sd[s + "self_attn.pos_bias_u"] = f(t[e + "att.bias_u"]).view(Hn, D // Hn)
        sd[s + "self_attn.pos_bias_v"] = f(t[e + "att.bias_v"]).view(Hn, D // Hn)
        sd[s + "conv.pointwise_conv1.weight"] = f(t[e + "conv.pw1"]).view(2 * D, D, 1)
        sd[s + "conv.depthwise_conv.weight"] = f(t[e + "conv.dw"]).view(D, 1, K)
        sd[s + "conv.batch_norm.weight"] = torch.full((D,), math.sqrt(1 + 1e-5))
        sd[s + "conv.batch_norm.bias"] = f(t[e + "conv.dw_b"][:, 0])
        sd[s + "conv.batch_norm.running_mean"] = torch.zeros(D)
        sd[s + "conv.batch_norm.running_var"] = torch.ones(D)
        sd[s + "conv.batch_norm.num_batches_tracked"] = torch.tensor(0, dtype=torch.long)
        sd[s + "conv.pointwise_conv2.weight"] = f(t[e + "conv.pw2"]).view(D, D, 1)
    embed = f(t["dec.embed"]).clone()
    embed[V] = 0
    sd["decoder.prediction.embed.weight"] = embed
    for u in range(p["pred_layers"]):
        q = "decoder.prediction.dec_rnn.lstm."
        sd[f"{q}weight_ih_l{u}"] = f(t[f"dec.l{u}.wx"])
        sd[f"{q}weight_hh_l{u}"] = f(t[f"dec.l{u}.wh"])
        total = f(t[f"dec.l{u}.b"][:, 0])
        part = torch.randn(total.shape, generator=g) * 0.1
        sd[f"{q}bias_ih_l{u}"] = part
        sd[f"{q}bias_hh_l{u}"] = total - part
    rows = V + 1 + T
    sd["joint.pred.weight"] = f(t["joint.pred.w"])
    sd["joint.pred.bias"] = f(t["joint.pred.b"][:, 0])
    sd["joint.enc.weight"] = f(t["joint.enc.w"])
    sd["joint.enc.bias"] = f(t["joint.enc.b"][:, 0])
    sd["joint.joint_net.1.weight"] = f(t["joint.out.w"][:rows])
    sd["joint.joint_net.1.bias"] = f(t["joint.out.b"][:rows, 0])
    kinds = [(piece, -float(i), 1) for i, piece in enumerate(z["pieces"])]
    kinds[0] = (kinds[0][0], 0.0, UNKNOWN) if kinds[0][0] == "<unk>" else kinds[0]
    return shape, sd, kinds


def bert_vocab(pieces):
    """vocab.txt as the framework writes it beside the model (not what the converter reads)."""
    out = []
    for text, _, kind in pieces:
        if kind in (UNKNOWN, CONTROL):
            continue
        out.append(text[1:] if text.startswith("\u2581") else "##" + text)
    return "\n".join(out) + "\n"


def write_nemo(path, cfg, state, pieces=None, gzip=False, drop=(), extra=None):
    """A .nemo tar with members named "./<name>" as the framework adds them; a recognizer's
    tokenizer files under the names its config gives. drop: members to leave out; extra: more
    members {name: bytes}."""
    import yaml
    weights = io.BytesIO()
    torch.save(state, weights)
    members = {"model_config.yaml": yaml.safe_dump(cfg, sort_keys=False).encode(),
               "model_weights.ckpt": weights.getvalue()}
    if pieces is not None:
        tok = cfg["tokenizer"]
        members[tok["model_path"][len("nemo:"):]] = write_model(pieces)
        members[tok["vocab_path"][len("nemo:"):]] = bert_vocab(pieces).encode()
        members[tok["spe_tokenizer_vocab"][len("nemo:"):]] = "".join(f"{t}\t{s:g}\n" for t, s, _ in pieces).encode()
    members.update(extra or {})
    with tarfile.open(path, "w:gz" if gzip else "w:") as tar:
        for name, data in members.items():
            if name in drop:
                continue
            info = tarfile.TarInfo("./" + name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


REMOVE = object()


def mutated(cfg, key, value):
    """A copy of the config with the dotted key set (to REMOVE: taken out)."""
    c = copy.deepcopy(cfg)
    node = c
    parts = key.split(".")
    for part in parts[:-1]:
        node = node.setdefault(part, {})
    if value is REMOVE:
        node.pop(parts[-1], None)
    else:
        node[parts[-1]] = value
    return c
