"""Feature tables the checkpoint may not carry: the FFT twiddles, and the mel filterbank and
analysis window its framework would build."""
import math

import numpy as np

from errors import ConversionError


def twiddles(n_fft):
    i = np.arange(n_fft // 2, dtype=np.float64)
    return np.cos(2 * np.pi * i / n_fft), np.sin(2 * np.pi * i / n_fft)


def symmetric_hann(n):
    i = np.arange(n, dtype=np.float64)
    return (0.5 - 0.5 * np.cos(2 * np.pi * i / (n - 1))) if n > 1 else np.ones(1)


def _hz_to_mel(f):
    f = np.asarray(f, np.float64)
    lin = f / (200.0 / 3)
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), lin)


def _mel_to_hz(m):
    m = np.asarray(m, np.float64)
    return np.where(m >= 15.0, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), (200.0 / 3) * m)


def slaney_filterbank(sample_rate, n_fft, n_mels, low, high):
    """Triangular bands evenly spaced on the Slaney mel scale, each scaled to unit area
    (2 / bandwidth), exactly zero outside its triangle: n_mels x (n_fft / 2 + 1)."""
    bins = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    edges = _mel_to_hz(np.linspace(_hz_to_mel(low), _hz_to_mel(high), n_mels + 2))
    width = np.diff(edges)
    ramps = edges[:, None] - bins[None, :]
    lower = -ramps[:-2] / width[:-1, None]
    upper = ramps[2:] / width[1:, None]
    fb = np.maximum(0.0, np.minimum(lower, upper))
    fb *= (2.0 / (edges[2:] - edges[:-2]))[:, None]
    return fb.astype(np.float32)


def front_end_params(cfg, normalize, why):
    """The log-mel front end's params from the preprocessor config, refusing what the engine's
    features do not compute; normalize: the one normalisation the architecture runs."""
    sr = cfg.whole("preprocessor.sample_rate")
    if sr != 16000:
        raise ConversionError(f"model_config.yaml: preprocessor.sample_rate is {sr}; zelvor runs only 16000")
    win = cfg.real("preprocessor.window_size", 0.02) * sr
    hop = cfg.real("preprocessor.window_stride", 0.01) * sr
    if abs(win - round(win)) > 1e-6 or abs(hop - round(hop)) > 1e-6:
        raise ConversionError("model_config.yaml: preprocessor.window_size and window_stride are not whole samples")
    win, hop = int(round(win)), int(round(hop))
    if hop < 1:
        raise ConversionError(f"model_config.yaml: preprocessor.window_stride of {hop} samples; expected 1 or more")
    n_fft = cfg.get("preprocessor.n_fft", None)
    n_fft = 2 ** math.ceil(math.log2(win)) if n_fft is None else cfg.size("preprocessor.n_fft")
    if not 0 < win <= n_fft:
        raise ConversionError(f"model_config.yaml: a window of {win} samples does not fit preprocessor.n_fft {n_fft}")
    cfg.expect("preprocessor.normalize", normalize, "per_feature", why)  # the framework's default
    cfg.expect("preprocessor.window", ["hann"], "hann")
    cfg.expect("preprocessor.log", [True], True)
    cfg.expect("preprocessor.log_zero_guard_type", ["add"], "add")
    cfg.expect("preprocessor.mag_power", [2.0, 2], 2.0)
    cfg.expect("preprocessor.frame_splicing", [1], 1)
    cfg.expect("preprocessor.exact_pad", [False], False)
    cfg.expect("preprocessor.stft_conv", [False], False)
    cfg.expect("preprocessor.stft_exact_pad", [False], False)
    # The framework skips the pre-emphasis when it is null: a factor of 0, exactly.
    preemph = cfg.real("preprocessor.preemph", 0.97) if cfg.get("preprocessor.preemph", 0.97) is not None else 0.0
    p = dict(sample_rate=sr, n_fft=n_fft, win_length=win, hop_length=hop,
             n_mels=cfg.size("preprocessor.features", 64), preemph=preemph,
             log_guard=cfg.real("preprocessor.log_zero_guard_value", 2.0 ** -24))
    if not 0 <= p["preemph"] <= 1:
        raise ConversionError("model_config.yaml: preprocessor.preemph must lie in [0, 1]")
    return p


def add_front_end(zw, cfg, w, p):
    """mel.* from the checkpoint's filterbank and window buffers, or made as its framework
    makes them when it has none; the twiddles are generated."""
    M, bins, W = p["n_mels"], p["n_fft"] // 2 + 1, p["win_length"]
    if w.has("preprocessor.featurizer.fb"):
        fb = w.take("preprocessor.featurizer.fb", (1, M, bins))[0]
    else:
        cfg.expect("preprocessor.mel_norm", ["slaney"], "slaney")
        low = cfg.real("preprocessor.lowfreq", 0.0)
        high = cfg.get("preprocessor.highfreq", None)
        high = p["sample_rate"] / 2 if high is None else cfg.real("preprocessor.highfreq")
        fb = slaney_filterbank(p["sample_rate"], p["n_fft"], M, low, high)
    window = (w.take("preprocessor.featurizer.window", (W,)) if w.has("preprocessor.featurizer.window")
              else symmetric_hann(W))
    zw.f32("mel.fb", fb)
    zw.f32("mel.window", window)
    cos, sin = twiddles(p["n_fft"])
    zw.f32("mel.fft.cos", cos)
    zw.f32("mel.fft.sin", sin)
