"""A FastConformer token-and-duration transducer checkpoint as a "parakeet-tdt" model.

Folds, each exact or as close as float allows: batch norm into the depthwise convolution,
the feed-forward's half step into its down projection, the input scale into the subsampling
projection (whose columns move from channel-major to position-major), the LSTM's two biases
into one, and the joint's output rows padded to a multiple of 16.
"""
import math
import unicodedata

import numpy as np
import torch

import features
from errors import ConversionError
from sentencepiece_model import BYTE, read_pieces

BN_EPS = 1e-5  # torch's BatchNorm1d default, which the conformer's convolution module uses
LN_EPS = 1e-5  # torch's LayerNorm default

# State-dict entries that are no weights: batch norm's count of training steps.
IGNORABLE = (r".*\.num_batches_tracked",)


def round16(n):
    return (n + 15) // 16 * 16


def shapes_refusal(p):
    """Why the engine's kernels could not take these sizes, or None."""
    D, H, J, C, M = p["d_model"], p["pred_hidden"], p["joint_hidden"], p["sub_channels"], p["n_mels"]
    rules = [
        (D % 32 == 0, f"encoder.d_model {D} is not a multiple of 32"),
        (D % p["n_heads"] == 0 and (D // p["n_heads"]) % 16 == 0,
         f"encoder.n_heads {p['n_heads']} does not give heads a multiple of 16 wide"),
        (p["ff_dim"] % 32 == 0, f"the feed-forward width {p['ff_dim']} is not a multiple of 32"),
        (p["conv_kernel"] % 2 == 1, f"encoder.conv_kernel_size {p['conv_kernel']} is not odd"),
        (C % 32 == 0, f"encoder.subsampling_conv_channels {C} is not a multiple of 32"),
        (M % 8 == 0, f"preprocessor.features {M} is not a multiple of 8"),
        (p["n_fft"] & (p["n_fft"] - 1) == 0, f"preprocessor.n_fft {p['n_fft']} is not a power of two"),
        (H % 32 == 0, f"decoder.prednet.pred_hidden {H} is not a multiple of 32"),
        (J % 32 == 0, f"joint.jointnet.joint_hidden {J} is not a multiple of 32"),
    ]
    for ok, why in rules:
        if not ok:
            return why
    return None


def read_params(cfg, max_symbols=None):
    """The model's params from its config, refusing what the engine cannot run. max_symbols
    stands in when the config does not say."""
    p = features.front_end_params(cfg, ["per_feature"], " (per band, over each window)")
    p["norm_eps"] = 1e-5

    target = cfg.text("encoder._target_", "ConformerEncoder")
    if not target.endswith("ConformerEncoder"):
        raise ConversionError(f"model_config.yaml: encoder._target_ is {target!r}; zelvor runs only a ConformerEncoder")
    if cfg.whole("encoder.feat_in", p["n_mels"]) != p["n_mels"]:
        raise ConversionError("model_config.yaml: encoder.feat_in differs from preprocessor.features")
    cfg.expect("encoder.subsampling", ["dw_striding"])
    cfg.expect("encoder.subsampling_factor", [8])
    cfg.expect("encoder.causal_downsampling", [False], False, " (a causal subsampling is not zelvor's)")
    cfg.expect("encoder.self_attention_model", ["rel_pos"], "rel_pos")
    ctx = cfg.get("encoder.att_context_size", [-1, -1])
    if ctx not in ([-1, -1], None):
        raise ConversionError(f"model_config.yaml: encoder.att_context_size is {ctx}; zelvor runs only full "
                              "context [-1, -1] (this is a limited-context or streaming encoder)")
    cfg.expect("encoder.att_context_style", ["regular"], "regular")
    cfg.expect("encoder.conv_norm_type", ["batch_norm"], "batch_norm",
               " (only a batch norm folds into the depthwise convolution)")
    cfg.expect("encoder.use_bias", [False], True,
               " (zelvor's encoder has no biases on its attention, feed-forward and pointwise products)")
    cfg.expect("encoder.feat_out", [-1], -1)
    cfg.expect("encoder.reduction", [None], None, " (no time reduction inside the encoder)")
    cfg.expect("encoder.global_tokens", [0], 0)
    D = cfg.size("encoder.d_model")
    K = cfg.size("encoder.conv_kernel_size", 31)
    conv_ctx = cfg.get("encoder.conv_context_size", None)
    if conv_ctx not in (None, [(K - 1) // 2, (K - 1) // 2]):
        raise ConversionError(f"model_config.yaml: encoder.conv_context_size is {conv_ctx}; "
                              f"zelvor runs only a centred kernel [{(K - 1) // 2}, {(K - 1) // 2}]")
    # The framework makes the subsampling as wide as the model when this is -1.
    C = D if cfg.get("encoder.subsampling_conv_channels") == -1 else cfg.size("encoder.subsampling_conv_channels")
    p.update(n_layers=cfg.size("encoder.n_layers"), d_model=D, n_heads=cfg.size("encoder.n_heads", 4),
             ff_dim=cfg.ff_dim(D), conv_kernel=K, sub_channels=C, ln_eps=LN_EPS)
    p["xscaling"] = cfg.flag("encoder.xscaling", True)
    cfg.expect("encoder.untie_biases", [True], True, " (each layer has its own position biases)")

    cfg.expect("decoder.blank_as_pad", [True], True, " (the blank must be the last id)")
    cfg.expect("decoder.normalization_mode", [None], None, " (no norm inside the prediction network's LSTM)")
    V = cfg.size("decoder.vocab_size")
    H = cfg.size("decoder.prednet.pred_hidden")
    p.update(vocab=V, pred_hidden=H, pred_layers=cfg.size("decoder.prednet.pred_rnn_layers", 1))
    rnn = cfg.get("decoder.prednet.rnn_hidden_size", -1)
    if rnn not in (-1, None, H):
        raise ConversionError(f"model_config.yaml: decoder.prednet.rnn_hidden_size is {rnn}; "
                              f"zelvor's LSTM is as wide as pred_hidden ({H})")

    cfg.expect("joint.jointnet.activation", ["relu"])
    if cfg.whole("joint.num_classes", V) != V:
        raise ConversionError("model_config.yaml: joint.num_classes differs from decoder.vocab_size")
    p["joint_hidden"] = cfg.size("joint.jointnet.joint_hidden")
    p["joint_dropout"] = cfg.real("joint.jointnet.dropout", 0.0)

    durations = None
    for key in ("model_defaults.tdt_durations", "decoding.durations", "loss.tdt_kwargs.durations"):
        d = cfg.get(key, None)
        if d is None:
            continue
        if not isinstance(d, list) or not all(isinstance(x, int) and not isinstance(x, bool) for x in d):
            raise ConversionError(f"model_config.yaml: {key} is {d!r}; expected a list of whole numbers")
        if durations is not None and d != durations:
            raise ConversionError(f"model_config.yaml: {key} is {d}, but another durations key says {durations}")
        durations = d
    if durations is None:
        raise ConversionError("model_config.yaml has no model_defaults.tdt_durations: "
                              "this is not a token-and-duration transducer")
    extra = cfg.whole("joint.num_extra_outputs", 0)
    if extra != len(durations):
        raise ConversionError(f"model_config.yaml: joint.num_extra_outputs is {extra}; "
                              f"expected {len(durations)}, one per duration in {durations}")
    if not 1 <= len(durations) <= 16 or not all(0 <= d <= 1000 for d in durations):
        raise ConversionError(f"model_config.yaml: durations {durations} are not 1 to 16 values of 0 to 1000 frames")
    p["durations"] = durations
    where = "model_config.yaml: decoding.greedy.max_symbols"
    ms = cfg.get("decoding.greedy.max_symbols", None)
    if ms is None:
        ms = cfg.get("decoding.greedy.max_symbols_per_step", None)
        where += "_per_step"
    if ms is None:
        ms, where = max_symbols, "--max-symbols"
    if ms is None:
        raise ConversionError("model_config.yaml has no decoding.greedy.max_symbols; "
                              "give the most tokens a frame may emit with --max-symbols")
    if isinstance(ms, bool) or not isinstance(ms, int) or not 1 <= ms <= 1000:
        raise ConversionError(f"{where} is {ms!r}; expected 1 to 1000")
    p["max_symbols"] = ms
    why = shapes_refusal(p)
    if why:
        raise ConversionError(f"the model's shapes are not ones zelvor's kernels take: {why}")
    return p


def vocabulary(ckpt, V):
    """Pieces with their types, and the punctuation text, from the SentencePiece model."""
    kind = ckpt.config.get("tokenizer.type", "bpe")
    if kind != "bpe":
        raise ConversionError(f"model_config.yaml: tokenizer.type is {kind!r}; zelvor reads only a SentencePiece "
                              "(bpe) tokenizer")
    pieces = read_pieces(ckpt.artifact("tokenizer.model_path"), "tokenizer.model_path")
    if len(pieces) != V:
        raise ConversionError(f"the tokenizer has {len(pieces)} pieces; decoder.vocab_size is {V}")
    for i, (text, _, t) in enumerate(pieces):
        if t == BYTE:
            raise ConversionError(f"tokenizer piece {i} ({text!r}) is a byte piece, which zelvor cannot render")
        if not 1 <= t <= 5:
            raise ConversionError(f"tokenizer piece {i} has type {t}")
        if "\0" in text:
            raise ConversionError(f"tokenizer piece {i} holds a NUL")
    return [p[0] for p in pieces], [p[2] for p in pieces], punctuation([p[0] for p in pieces])


def punctuation(pieces):
    """Punctuation marks that occur inside pieces not starting a word, as the training
    framework's decoder finds them: it drops the space before each."""
    marks = set()
    for p in pieces:
        if p.startswith("\u2581") or p.startswith("##") or (p.startswith("<") and p.endswith(">")) \
                or (p.startswith("[") and p.endswith("]")):
            continue
        marks.update(ch for ch in p if unicodedata.category(ch).startswith("P") and not ch.isspace())
    return "".join(sorted(marks))


def add_subsampling(zw, w, p):
    C, D, M8 = p["sub_channels"], p["d_model"], p["n_mels"] // 8
    pre = "encoder.pre_encode."
    if not w.has(pre + "conv.0.weight"):
        raise ConversionError(f"the checkpoint has no {pre}conv.0.weight; expected a dw_striding subsampling")
    zw.f32("sub.conv0.w", w.take(pre + "conv.0.weight", (C, 1, 3, 3)).reshape(C, 9))
    zw.f32("sub.conv0.b", w.take(pre + "conv.0.bias", (C,)))
    for name, dw, pw in (("1", 2, 3), ("2", 5, 6)):
        zw.f32(f"sub.dw{name}.w", w.take(f"{pre}conv.{dw}.weight", (C, 1, 3, 3)).reshape(C, 9))
        zw.f32(f"sub.dw{name}.b", w.take(f"{pre}conv.{dw}.bias", (C,)))
        zw.q8(f"sub.pw{name}.w", w.take(f"{pre}conv.{pw}.weight", (C, C, 1, 1)).reshape(C, C))
        zw.f32(f"sub.pw{name}.b", w.take(f"{pre}conv.{pw}.bias", (C,)))
    out = w.take(pre + "out.weight", (D, C * M8))
    bias = w.take(pre + "out.bias", (D,))
    # Channel-major columns (c * M/8 + f) to position-major (f * C + c).
    out = out.reshape(D, C, M8).transpose(0, 2, 1).reshape(D, M8 * C)
    if p["xscaling"]:
        scale = math.sqrt(D)
        out, bias = out * scale, bias * scale
    zw.q8("sub.out.w", out)
    zw.f32("sub.out.b", bias)


def add_layer(zw, w, p, l):
    D, F, K, Hn = p["d_model"], p["ff_dim"], p["conv_kernel"], p["n_heads"]
    src, dst = f"encoder.layers.{l}.", f"l{l}."

    def norm(nemo, ours):
        zw.f32(dst + ours + ".w", w.take(src + nemo + ".weight", (D,)))
        zw.f32(dst + ours + ".b", w.take(src + nemo + ".bias", (D,)))

    def feed_forward(n):
        norm(f"norm_feed_forward{n}", f"ff{n}.norm")
        zw.q8(f"{dst}ff{n}.up", w.take(f"{src}feed_forward{n}.linear1.weight", (F, D)))
        # The layer adds half of each feed-forward; the engine adds the product as it is.
        zw.q8(f"{dst}ff{n}.down", w.take(f"{src}feed_forward{n}.linear2.weight", (D, F)) * np.float32(0.5))

    feed_forward(1)
    norm("norm_self_att", "att.norm")
    for ours, nemo in (("q", "linear_q"), ("k", "linear_k"), ("v", "linear_v"), ("pos", "linear_pos"),
                       ("o", "linear_out")):
        zw.q8(f"{dst}att.{ours}", w.take(f"{src}self_attn.{nemo}.weight", (D, D)))
    for ours in ("bias_u", "bias_v"):
        zw.f32(f"{dst}att.{ours}", w.take(f"{src}self_attn.pos_{ours}", (Hn, D // Hn)).reshape(D))
    norm("norm_conv", "conv.norm")
    zw.q8(dst + "conv.pw1", w.take(src + "conv.pointwise_conv1.weight", (2 * D, D, 1)).reshape(2 * D, D))
    dw = w.take(src + "conv.depthwise_conv.weight", (D, 1, K)).reshape(D, K).astype(np.float64)
    bn = src + "conv.batch_norm."
    if not w.has(bn + "weight"):
        raise ConversionError(f"the checkpoint has no {bn}weight; expected the convolution module's batch norm")
    gamma = w.take(bn + "weight", (D,)).astype(np.float64)
    beta = w.take(bn + "bias", (D,)).astype(np.float64)
    mean = w.take(bn + "running_mean", (D,)).astype(np.float64)
    var = w.take(bn + "running_var", (D,)).astype(np.float64)
    if np.any(var < 0):
        raise ConversionError(f"{bn}running_var holds a negative variance")
    s = gamma / np.sqrt(var + BN_EPS)
    zw.f32(dst + "conv.dw", (dw * s[:, None]).astype(np.float32))
    zw.f32(dst + "conv.dw_b", ((0.0 - mean) * s + beta).astype(np.float32))
    zw.q8(dst + "conv.pw2", w.take(src + "conv.pointwise_conv2.weight", (D, D, 1)).reshape(D, D))
    feed_forward(2)
    norm("norm_out", "out.norm")


def add_decoder(zw, w, p):
    V, H, J, D = p["vocab"], p["pred_hidden"], p["joint_hidden"], p["d_model"]
    embed = w.take("decoder.prediction.embed.weight", (V + 1, H)).copy()
    notes = []
    if np.any(embed[V] != 0):
        notes.append(f"decoder.prediction.embed.weight row {V} (the blank's padding row) was not zero; "
                     "it is zeroed, as the decoder starts from a zero vector")
    embed[V] = 0
    zw.f32("dec.embed", embed)
    rnn = "decoder.prediction.dec_rnn.lstm."
    for u in range(p["pred_layers"]):
        # The gate order i, f, g, o is already the engine's.
        zw.q8(f"dec.l{u}.wx", w.take(f"{rnn}weight_ih_l{u}", (4 * H, H)))
        zw.q8(f"dec.l{u}.wh", w.take(f"{rnn}weight_hh_l{u}", (4 * H, H)))
        zw.f32(f"dec.l{u}.b", w.take(f"{rnn}bias_ih_l{u}", (4 * H,)) + w.take(f"{rnn}bias_hh_l{u}", (4 * H,)))
    if w.has(f"{rnn}weight_ih_l{p['pred_layers']}"):
        raise ConversionError(f"the checkpoint holds {rnn}weight_ih_l{p['pred_layers']}, but "
                              f"decoder.prednet.pred_rnn_layers is {p['pred_layers']}")
    zw.q8("joint.enc.w", w.take("joint.enc.weight", (J, D)))
    zw.f32("joint.enc.b", w.take("joint.enc.bias", (J,)))
    zw.q8("joint.pred.w", w.take("joint.pred.weight", (J, H)))
    zw.f32("joint.pred.b", w.take("joint.pred.bias", (J,)))
    # joint_net is [ReLU, Dropout, Linear], without the dropout when it is 0.
    index = 2 if p["joint_dropout"] > 0 else 1
    found = sorted(k for k in w.keys() if k.startswith("joint.joint_net.") and k.endswith(".weight"))
    want = f"joint.joint_net.{index}.weight"
    if found != [want]:
        raise ConversionError(f"the joint's output layer is {', '.join(found) or 'missing'}; "
                              f"expected {want} alone (joint.jointnet.dropout {p['joint_dropout']:g})")
    rows = V + 1 + len(p["durations"])
    R = round16(rows)
    out = np.zeros((R, J), np.float32)
    bias = np.zeros(R, np.float32)
    out[:rows] = w.take(want, (rows, J))
    bias[:rows] = w.take(f"joint.joint_net.{index}.bias", (rows,))
    zw.q8("joint.out.w", out)
    zw.f32("joint.out.b", bias)
    return notes


def pos_freq(D):
    """The relative-position frequencies exactly as the training framework computes them (float32)."""
    return torch.exp(torch.arange(0, D, 2, dtype=torch.float32) * -(math.log(10000.0) / D)).numpy()


def convert(ckpt, zw, max_symbols=None):
    """Fill zw (a ZvmWriter of architecture "parakeet-tdt"); returns notes for the user."""
    p = read_params(ckpt.config, max_symbols)
    pieces, types, punct = vocabulary(ckpt, p["vocab"])
    w = ckpt.weights()
    for k in ("sample_rate", "n_fft", "win_length", "hop_length", "n_mels"):
        zw.whole(k, p[k])
    for k in ("preemph", "log_guard", "norm_eps"):
        zw.real(k, p[k])
    for k in ("n_layers", "d_model", "n_heads", "ff_dim", "conv_kernel", "sub_channels"):
        zw.whole(k, p[k])
    zw.real("ln_eps", p["ln_eps"])
    for k in ("vocab", "pred_hidden", "pred_layers", "joint_hidden"):
        zw.whole(k, p[k])
    zw.whole("n_durations", len(p["durations"]))
    zw.whole("max_symbols", p["max_symbols"])
    for i, d in enumerate(p["durations"]):
        zw.whole(f"dur{i}", d)
    features.add_front_end(zw, ckpt.config, w, p)
    zw.f32("pos.freq", pos_freq(p["d_model"]))
    add_subsampling(zw, w, p)
    for l in range(p["n_layers"]):
        ckpt.progress(f"converting encoder layer {l + 1} of {p['n_layers']}")
        add_layer(zw, w, p, l)
    if w.has(f"encoder.layers.{p['n_layers']}.norm_out.weight"):
        raise ConversionError(f"the checkpoint holds encoder.layers.{p['n_layers']}, but encoder.n_layers "
                              f"is {p['n_layers']}")
    ckpt.progress("converting the decoder")
    notes = add_decoder(zw, w, p)
    zw.vocabulary(pieces, types, punct)
    w.finish(IGNORABLE)
    return notes
