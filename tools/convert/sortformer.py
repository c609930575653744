"""A streaming Sortformer speaker diarizer checkpoint as a "sortformer" model.

The encoder stacks 8 feature frames into one embedding and runs pre-norm transformer layers
with rotary positions; a projection, a learnable upsampler back to feature frames and a small
head give each speaker's probability. The upsampler's output order and the silence embedding's
key cannot be read off the checkpoint alone: the first is asked for (--upsample-order), the
second taken only when exactly one tensor fits.
"""
import math

import numpy as np

import features
from errors import ConversionError
from parakeet import round16

LN_EPS = 1e-5

# (option, param, kind, the framework's name under sortformer_modules, its default, range)
STREAMING = (
    ("chunk-len", "chunk_len", int, "chunk_len", 188, (1, 2048)),
    ("chunk-left", "chunk_left", int, "chunk_left_context", 1, (0, 512)),
    ("chunk-right", "chunk_right", int, "chunk_right_context", 1, (0, 512)),
    ("fifo-len", "fifo_len", int, "fifo_len", 0, (0, 2048)),
    ("cache-len", "cache_len", int, "spkcache_len", 188, (1, 2048)),
    ("update-period", "update_period", int, "spkcache_update_period", 188, (1, 4096)),
    ("sil-frames", "sil_frames", int, "spkcache_sil_frames_per_spk", 3, (0, 64)),
    ("score-threshold", "score_threshold", float, "pred_score_threshold", 0.25, (1e-6, 1)),
    ("boost-latest", "boost_latest", float, "scores_boost_latest", 0.05, (0, 100)),
    ("strong-boost", "strong_boost", float, "strong_boost_rate", 0.75, (0, 100)),
    ("weak-boost", "weak_boost", float, "weak_boost_rate", 1.5, (0, 100)),
    ("min-pos-scores", "min_pos_scores", float, "min_pos_scores_rate", 0.5, (0, 1)),
)
ORDERS = ("frame-major", "channel-major")


def is_diarizer(cfg):
    return cfg.has("sortformer_modules")


def add_streaming_options(ap):
    g = ap.add_argument_group("diarizer (streaming values default to the checkpoint's config, else the usual ones)")
    g.add_argument("--upsample-order", choices=ORDERS,
                   help="how the upsampler's output channels are laid out: frame-major, (frames, factor, "
                        "width), or channel-major, (frames, width, factor)")
    for option, param, kind, _, default, _ in STREAMING:
        g.add_argument("--" + option, dest=param, type=kind, metavar="N" if kind is int else "X",
                       help=f"(usual {default})")


def options_given(args):
    """The diarizer options on the command line, as they were written."""
    given = ["--upsample-order"] if getattr(args, "upsample_order", None) is not None else []
    return given + ["--" + option for option, param, *_ in STREAMING if getattr(args, param, None) is not None]


def _first(cfg, keys, default):
    for key in keys:
        if cfg.has(key):
            return key
    return None if default is None else keys[0]


def read_params(cfg, args):
    p = features.front_end_params(cfg, ["NA", None], " (the diarizer's features are not normalised)")

    cfg.expect("encoder.subsampling", ["feature_stacking"])
    cfg.expect("encoder.self_attention_model", ["rope"])
    cfg.expect("encoder.qkv_bias", [False], False, " (the attention products have no bias)")
    cfg.expect("encoder.qk_norm", [False], False)
    cfg.expect("encoder.pre_block_norm", [True], True, " (the stacked embeddings are layer-normalised)")
    cfg.expect("encoder.pre_ln", [True], True, " (zelvor's layers normalise before each block)")
    cfg.expect("encoder.attn_mode", ["full"], "full")
    cfg.expect("encoder.rotary_fraction", [1.0, 1], 1.0, " (every head dimension rotates)")
    for key in ("encoder.hidden_act", "encoder.ff_activation", "encoder.activation"):
        if cfg.has(key):
            cfg.expect(key, ["gelu"], None, " (an exact erf GELU)")
    D = cfg.size("encoder.d_model")
    Z = cfg.size("encoder.subsampling_factor")
    p.update(n_layers=cfg.size("encoder.n_layers"), d_model=D, n_heads=cfg.size("encoder.n_heads"),
             ff_dim=cfg.ff_dim(D), ln_eps=LN_EPS, rope_theta=cfg.real("encoder.rope_base", 10000.0), stack=Z,
             xscaling=cfg.flag("encoder.xscaling", False))
    if not p["rope_theta"] > 0:
        raise ConversionError(f"model_config.yaml: encoder.rope_base is {p['rope_theta']:g}; expected a number above 0")

    sm = "sortformer_modules."
    key = _first(cfg, (sm + "high_resolution", "high_resolution"), True)
    if key and not cfg.flag(key, True):
        raise ConversionError(f"model_config.yaml: {key} is false; zelvor runs only the high-resolution head")
    key = _first(cfg, (sm + "output_subsampling_factor", "output_subsampling_factor"), 1)
    out_factor = cfg.whole(key, 1)
    if out_factor < 1 or Z % out_factor:
        raise ConversionError(f"model_config.yaml: {key} is {out_factor}; it must divide "
                              f"encoder.subsampling_factor {Z}")
    p["upsample"] = Z // out_factor
    key = _first(cfg, (sm + "use_learnable_sil_emb", "use_learnable_sil_emb"), True)
    if key and not cfg.flag(key, True):
        raise ConversionError(f"model_config.yaml: {key} is false; zelvor's speaker cache needs a learnt "
                              "silence embedding")
    key = _first(cfg, (sm + "num_spks", "max_num_of_spks"), None)
    if key is None:
        raise ConversionError("model_config.yaml has no sortformer_modules.num_spks nor max_num_of_spks")
    p["n_spk"] = cfg.size(key)
    p["proj_dim"] = cfg.size(sm + "tf_d_model")
    if cfg.whole(sm + "fc_d_model", D) != D:
        raise ConversionError(f"model_config.yaml: {sm}fc_d_model differs from encoder.d_model {D}")

    for option, param, kind, nemo_name, default, (lo, hi) in STREAMING:
        given = getattr(args, param, None)
        if given is not None:
            v = given
        elif cfg.has(sm + nemo_name):
            v = (cfg.whole if kind is int else cfg.real)(sm + nemo_name)
        else:
            v = kind(default)
        if not lo <= v <= hi:
            # A count as the user typed it: ":g" would show 1000000 as 1e+06, 123456789 as 1.23457e+08.
            shown = str(v) if kind is int else f"{v:g}"
            raise ConversionError(f"{'--' + option if given is not None else sm + nemo_name} is {shown}; "
                                  f"zelvor takes {lo:g} to {hi:g}")
        p[param] = v
    why = shapes_refusal(p)
    if why:
        raise ConversionError(why)
    return p


def shapes_refusal(p):
    D, A, P, M, Z, U = p["d_model"], p["d_model"] // max(p["n_heads"], 1), p["proj_dim"], p["n_mels"], \
        p["stack"], p["upsample"]
    rules = [
        (D % 32 == 0, f"encoder.d_model {D} is not a multiple of 32"),
        (p["n_fft"] & (p["n_fft"] - 1) == 0, f"preprocessor.n_fft {p['n_fft']} is not a power of two"),
        (p["ff_dim"] % 32 == 0, f"the feed-forward width {p['ff_dim']} is not a multiple of 32"),
        (D % p["n_heads"] == 0 and A % 16 == 0, f"encoder.n_heads {p['n_heads']} does not give heads a multiple "
                                                "of 16 wide"),
        (P % 32 == 0, f"sortformer_modules.tf_d_model {P} is not a multiple of 32"),
        (Z * M % 32 == 0, f"{Z} stacked frames of {M} bands are not a multiple of 32 values"),
        (1 <= Z <= 64, f"encoder.subsampling_factor {Z} is not 1 to 64"),
        (1 <= p["n_spk"] <= 16, f"{p['n_spk']} speakers; zelvor tells at most 16 apart"),
    ]
    for ok, why in rules:
        if not ok:
            return f"the model's shapes are not ones zelvor's kernels take: {why}"
    if (Z * p["hop_length"]) % U:
        return f"an upsampling of {U} that does not divide {Z * p['hop_length']} samples"
    if p["cache_len"] < p["n_spk"] * (1 + p["sil_frames"]):
        return (f"a speaker cache of {p['cache_len']} frames is too small for {p['n_spk']} speakers and "
                f"{p['sil_frames']} silence frames each (give --cache-len)")
    return None


def rope_freq(theta, A):
    i = np.arange(A // 2, dtype=np.float64)
    return (theta ** (-i / (A // 2))).astype(np.float32)


def find_one(w, what, fits, hint):
    """The one key no mapping took that fits; refused when there is none or more than one."""
    found = [k for k in w.keys() if k not in w.taken and fits(k, w.sd[k])]
    if len(found) != 1:
        listed = ", ".join(found) if found else "none"
        raise ConversionError(f"the checkpoint's {what} cannot be told for certain (candidates: {listed}); {hint}")
    return found[0]


def add_upsampler(zw, w, p, order):
    P, U = p["proj_dim"], p["upsample"]
    shape = (P * U, P, 3)
    key = find_one(w, f"upsampler, a convolution of shape ({P * U}, {P}, 3),",
                   lambda k, t: k.startswith("sortformer_modules.") and k.endswith(".weight")
                   and tuple(t.shape) == shape, "zelvor cannot convert this checkpoint")
    if order is None:
        raise ConversionError(f"the order of the upsampler's outputs ({key}) is not recorded in the checkpoint; "
                              "give --upsample-order frame-major or channel-major")
    weight = w.take(key, shape)
    bias_key = key[: -len("weight")] + "bias"
    bias = w.take(bias_key, (P * U,)) if w.has(bias_key) else np.zeros(P * U, np.float32)
    # Input columns tap-major, channel fastest: [p(i-1) | p(i) | p(i+1)].
    up = weight.transpose(0, 2, 1).reshape(P * U, 3 * P)
    if order == "channel-major":  # row r * P + c of ours is their output channel c * U + r
        perm = (np.arange(P)[None, :] * U + np.arange(U)[:, None]).reshape(-1)
        up, bias = up[perm], bias[perm]
    zw.q8("up", up)
    zw.f32("up.b", bias)
    return key


def convert(ckpt, zw, args):
    p = read_params(ckpt.config, args)
    w = ckpt.weights()
    D, F, M, P, Z, K, L = p["d_model"], p["ff_dim"], p["n_mels"], p["proj_dim"], p["stack"], p["n_spk"], p["n_layers"]
    A = D // p["n_heads"]
    for k in ("sample_rate", "n_fft", "win_length", "hop_length", "n_mels"):
        zw.whole(k, p[k])
    for k in ("preemph", "log_guard"):
        zw.real(k, p[k])
    for k in ("n_layers", "d_model", "n_heads", "ff_dim"):
        zw.whole(k, p[k])
    zw.real("ln_eps", p["ln_eps"])
    zw.real("rope_theta", p["rope_theta"])
    for k in ("stack", "proj_dim", "upsample", "n_spk"):
        zw.whole(k, p[k])
    for _, param, kind, _, _, _ in STREAMING:
        (zw.whole if kind is int else zw.real)(param, p[param])
    notes = []
    features.add_front_end(zw, ckpt.config, w, p)
    zw.f32("rope.freq", rope_freq(p["rope_theta"], A))
    stack = w.take("encoder.pre_encode.proj.weight", (D, Z * M))
    if p["xscaling"]:
        # The scale lands before a layer norm, so only the norm's epsilon notices it.
        stack = stack * np.float32(math.sqrt(D))
        notes.append("encoder.xscaling is true: its scale is folded into the stacking projection")
    zw.q8("stack", stack)
    zw.f32("embed_norm.w", w.take("encoder.embed_norm.weight", (D,)))
    zw.f32("embed_norm.b", w.take("encoder.embed_norm.bias", (D,)))
    for l in range(L):
        ckpt.progress(f"converting encoder layer {l + 1} of {L}")
        src, dst = f"encoder.layers.{l}.", f"l{l}."
        zw.f32(dst + "att.norm.w", w.take(src + "norm1.weight", (D,)))
        zw.f32(dst + "att.norm.b", w.take(src + "norm1.bias", (D,)))
        qkv = w.take(src + "attn.w_qkv.weight", (3 * D, D))
        for i, n in enumerate("qkv"):
            zw.q8(f"{dst}att.{n}", qkv[i * D:(i + 1) * D])
        zw.q8(dst + "att.o", w.take(src + "attn.out_proj.weight", (D, D)))
        zw.f32(dst + "att.o.b", w.take(src + "attn.out_proj.bias", (D,)))
        zw.f32(dst + "ff.norm.w", w.take(src + "norm2.weight", (D,)))
        zw.f32(dst + "ff.norm.b", w.take(src + "norm2.bias", (D,)))
        zw.q8(dst + "ff.up", w.take(src + "ffn.net.0.weight", (F, D)))
        zw.f32(dst + "ff.up.b", w.take(src + "ffn.net.0.bias", (F,)))
        zw.q8(dst + "ff.down", w.take(src + "ffn.net.3.weight", (D, F)))
        zw.f32(dst + "ff.down.b", w.take(src + "ffn.net.3.bias", (D,)))
    if w.has(f"encoder.layers.{L}.norm1.weight"):
        raise ConversionError(f"the checkpoint holds encoder.layers.{L}, but encoder.n_layers is {L}")
    zw.f32("final_norm.w", w.take("encoder.final_norm.weight", (D,)))
    zw.f32("final_norm.b", w.take("encoder.final_norm.bias", (D,)))
    sm = "sortformer_modules."
    zw.q8("proj", w.take(sm + "encoder_proj.weight", (P, D)))
    zw.f32("proj.b", w.take(sm + "encoder_proj.bias", (P,)))
    notes.append(f"the upsampler is {add_upsampler(zw, w, p, getattr(args, 'upsample_order', None))}")
    zw.q8("head.hidden", w.take(sm + "first_hidden_to_hidden.weight", (P, P)))
    zw.f32("head.hidden.b", w.take(sm + "first_hidden_to_hidden.bias", (P,)))
    S = round16(K)
    out = np.zeros((S, P), np.float32)
    bias = np.zeros(S, np.float32)
    out[:K] = w.take(sm + "single_hidden_to_spks.weight", (K, P))
    bias[:K] = w.take(sm + "single_hidden_to_spks.bias", (K,))
    zw.q8("head.out", out)
    zw.f32("head.out.b", bias)
    if w.has(sm + "hidden_to_spks.weight"):  # the offline head, not used when streaming
        w.skip(sm + "hidden_to_spks.weight")
        w.skip(sm + "hidden_to_spks.bias")
    sil = find_one(w, f"silence embedding, {D} values under a name with \"sil\" in it,",
                   lambda k, t: "sil" in k.lower() and t.numel() == D, "zelvor cannot convert this checkpoint")
    shape = tuple(w.sd[sil].shape)
    zw.f32("sil", w.take(sil, shape).reshape(D))
    notes.append(f"the silence embedding is {sil}")
    w.finish((r".*\.num_batches_tracked",))
    return notes
