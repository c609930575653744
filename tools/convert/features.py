"""Feature tables the checkpoint may not carry: the FFT twiddles, and the mel filterbank and
analysis window its framework would build."""
import numpy as np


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
