"""The recognizer in PyTorch, computing what the engine computes.

Front end: pre-emphasis, centred frames with zero padding, power spectrum,
mel bands, log with a guard, per-band normalisation over the utterance.
Encoder: three stride-2 convolutions (full, then two depthwise+pointwise),
a projection, conformer layers with relative-position attention.
Decoder: blank-primed LSTM prediction network and a joint with token and
duration outputs.  Padded frames of a batch are zeroed wherever the engine
would see the end of its window, so a batch computes what each utterance
would alone.
"""
import math
from dataclasses import dataclass, field, asdict

import torch
import torch.nn as nn
import torch.nn.functional as F
import torchaudio


@dataclass
class Config:
    sample_rate: int = 16000
    n_fft: int = 512
    win_length: int = 400
    hop_length: int = 160
    n_mels: int = 64
    preemph: float = 0.97
    log_guard: float = 2.0 ** -24
    norm_eps: float = 1e-5
    n_layers: int = 6
    d_model: int = 128
    n_heads: int = 4
    ff_dim: int = 512
    conv_kernel: int = 15
    sub_channels: int = 64
    ln_eps: float = 1e-5
    vocab: int = 250
    pred_hidden: int = 160
    pred_layers: int = 1
    joint_hidden: int = 160
    durations: list = field(default_factory=lambda: [0, 1, 2, 3, 4])
    max_symbols: int = 10
    dropout: float = 0.1

    def to_dict(self):
        return asdict(self)


def frames_after(n):
    return (n + 1) // 2


class Frontend(nn.Module):
    def __init__(self, c: Config):
        super().__init__()
        self.c = c
        self.register_buffer("window", torch.hann_window(c.win_length, periodic=False))
        fb = torchaudio.functional.melscale_fbanks(c.n_fft // 2 + 1, 0.0, c.sample_rate / 2, c.n_mels,
                                                   c.sample_rate, norm="slaney", mel_scale="slaney")
        self.register_buffer("fb", fb.t().contiguous())  # n_mels x bins

    def forward(self, wav, lengths):
        """wav (B, L), lengths (B,) in samples -> features (B, T, M), frame counts (B,)."""
        c = self.c
        B, L = wav.shape
        T = lengths // c.hop_length
        Tmax = int(T.max())
        x = torch.nan_to_num(wav, nan=0.0, posinf=0.0, neginf=0.0)
        y = torch.cat([x[:, :1], x[:, 1:] - c.preemph * x[:, :-1]], dim=1)
        used = torch.minimum(lengths, T * c.hop_length + c.n_fft // 2)
        idx = torch.arange(L, device=wav.device)[None, :]
        y = y * (idx < used[:, None])
        need = Tmax * c.hop_length
        if y.shape[1] < need:
            y = F.pad(y, (0, need - y.shape[1]))
        spectrum = torch.stft(y, c.n_fft, c.hop_length, c.win_length, self.window, center=True,
                          pad_mode="constant", return_complex=True)[:, :, :Tmax]
        power = spectrum.real ** 2 + spectrum.imag ** 2  # B, bins, T
        mel = torch.matmul(self.fb, power)  # B, M, T
        logm = torch.log(mel + c.log_guard)
        mask = (torch.arange(Tmax, device=wav.device)[None, :] < T[:, None]).float()  # B, T
        m = mask[:, None, :]
        n = T.clamp_min(1).float()[:, None]
        mean = (logm * m).sum(-1) / n
        var = (((logm - mean[..., None]) ** 2) * m).sum(-1) / (T - 1).clamp_min(1).float()[:, None]
        sd = torch.where(T[:, None] >= 2, var.sqrt(), torch.zeros_like(var))
        feats = (logm - mean[..., None]) / (sd[..., None] + c.norm_eps)
        feats = feats * m
        return feats.transpose(1, 2), T


def length_mask(lengths, T):
    return torch.arange(T, device=lengths.device)[None, :] < lengths[:, None]


class Subsampling(nn.Module):
    def __init__(self, c: Config):
        super().__init__()
        C = c.sub_channels
        self.conv0 = nn.Conv2d(1, C, 3, 2, 1)
        self.dw1 = nn.Conv2d(C, C, 3, 2, 1, groups=C)
        self.pw1 = nn.Conv2d(C, C, 1)
        self.dw2 = nn.Conv2d(C, C, 3, 2, 1, groups=C)
        self.pw2 = nn.Conv2d(C, C, 1)
        self.out = nn.Linear(C * (c.n_mels // 8), c.d_model)

    @staticmethod
    def _mask(x, n):
        return x * length_mask(n, x.shape[2])[:, None, :, None]

    def forward(self, feats, T):
        T2 = frames_after(T)
        T4 = frames_after(T2)
        T8 = frames_after(T4)
        x = feats[:, None]  # B, 1, T, M
        x = self._mask(F.relu(self.conv0(x)), T2)
        x = self._mask(F.relu(self.pw1(self.dw1(x))), T4)
        x = self._mask(F.relu(self.pw2(self.dw2(x))), T8)
        B, C, T8max, M8 = x.shape
        x = x.permute(0, 2, 3, 1).reshape(B, T8max, M8 * C)  # position-major, channel fastest
        return self.out(x), T8


class FeedForward(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.norm = nn.LayerNorm(c.d_model, eps=c.ln_eps)
        self.up = nn.Linear(c.d_model, c.ff_dim, bias=False)
        self.down = nn.Linear(c.ff_dim, c.d_model, bias=False)
        self.drop = nn.Dropout(c.dropout)

    def forward(self, x):
        # the half step is folded into `down` at export
        return 0.5 * self.drop(self.down(self.drop(F.silu(self.up(self.norm(x))))))


def positional_table(freq, T):
    """2T-1 rows; row m is distance T-1-m: sin in even columns, cos in odd."""
    r = torch.arange(T - 1, -T, -1, device=freq.device, dtype=torch.float32)
    theta = r[:, None] * freq[None, :]
    return torch.stack([theta.sin(), theta.cos()], dim=-1).reshape(2 * T - 1, -1)


def pos_freq(d_model):
    k = torch.arange(d_model // 2, dtype=torch.float64)
    return (10000.0 ** (-2.0 * k / d_model)).float()


class RelAttention(nn.Module):
    def __init__(self, c):
        super().__init__()
        D, H = c.d_model, c.n_heads
        self.H, self.A = H, D // H
        self.norm = nn.LayerNorm(D, eps=c.ln_eps)
        self.q = nn.Linear(D, D, bias=False)
        self.k = nn.Linear(D, D, bias=False)
        self.v = nn.Linear(D, D, bias=False)
        self.pos = nn.Linear(D, D, bias=False)
        self.o = nn.Linear(D, D, bias=False)
        self.bias_u = nn.Parameter(torch.zeros(D))
        self.bias_v = nn.Parameter(torch.zeros(D))
        self.drop = nn.Dropout(c.dropout)

    def forward(self, x, mask, ptab):
        B, T, D = x.shape
        H, A = self.H, self.A
        n = self.norm(x)
        q = self.q(n).view(B, T, H, A)
        k = self.k(n).view(B, T, H, A).transpose(1, 2)
        v = self.v(n).view(B, T, H, A).transpose(1, 2)
        p = self.pos(ptab).view(2 * T - 1, H, A).transpose(0, 1)  # H, 2T-1, A
        qu = (q + self.bias_u.view(H, A)).transpose(1, 2)
        qv = (q + self.bias_v.view(H, A)).transpose(1, 2)
        ac = torch.matmul(qu, k.transpose(-1, -2))  # B H T T
        bd = torch.matmul(qv, p.transpose(-1, -2))  # B H T 2T-1
        i = torch.arange(T, device=x.device)
        idx = (T - 1 - i[:, None] + i[None, :]).expand(B, H, T, T)
        scores = (ac + torch.gather(bd, -1, idx)) / math.sqrt(A)
        scores = scores.masked_fill(~mask[:, None, None, :], float("-inf"))
        prob = self.drop(torch.softmax(scores, -1))
        ctx = torch.matmul(prob, v).transpose(1, 2).reshape(B, T, D)
        return self.drop(self.o(ctx))


class ConvModule(nn.Module):
    def __init__(self, c):
        super().__init__()
        D = c.d_model
        self.norm = nn.LayerNorm(D, eps=c.ln_eps)
        self.pw1 = nn.Linear(D, 2 * D, bias=False)
        self.dw = nn.Conv1d(D, D, c.conv_kernel, padding=c.conv_kernel // 2, groups=D)
        self.pw2 = nn.Linear(D, D, bias=False)
        self.drop = nn.Dropout(c.dropout)

    def forward(self, x, mask):
        u = F.glu(self.pw1(self.norm(x)), dim=-1) * mask[..., None]
        w = F.silu(self.dw(u.transpose(1, 2))).transpose(1, 2)
        return self.drop(self.pw2(w))


class ConformerLayer(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.ff1 = FeedForward(c)
        self.att = RelAttention(c)
        self.conv = ConvModule(c)
        self.ff2 = FeedForward(c)
        self.out = nn.LayerNorm(c.d_model, eps=c.ln_eps)

    def forward(self, x, mask, ptab):
        x = x + self.ff1(x)
        x = x + self.att(x, mask, ptab)
        x = x + self.conv(x, mask)
        x = x + self.ff2(x)
        return self.out(x)


class Encoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.sub = Subsampling(c)
        self.layers = nn.ModuleList(ConformerLayer(c) for _ in range(c.n_layers))
        self.register_buffer("pos_freq", pos_freq(c.d_model))

    def forward(self, feats, T):
        x, T8 = self.sub(feats, T)
        mask = length_mask(T8, x.shape[1])
        ptab = positional_table(self.pos_freq, x.shape[1])
        for layer in self.layers:
            x = layer(x, mask, ptab)
        return x, T8


class Predictor(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.blank = c.vocab
        self.embed = nn.Embedding(c.vocab + 1, c.pred_hidden)
        self.lstm = nn.LSTM(c.pred_hidden, c.pred_hidden, c.pred_layers, batch_first=True)
        self.drop = nn.Dropout(c.dropout)

    def forward(self, ys):
        """ys (B, U) -> (B, U+1, H): the output after the blank and after each token."""
        start = torch.full((ys.shape[0], 1), self.blank, dtype=ys.dtype, device=ys.device)
        h, _ = self.lstm(self.drop(self.embed(torch.cat([start, ys], 1))))
        return self.drop(h)

    def step(self, token, state):
        x = self.embed(torch.tensor([[token]]))
        h, state = self.lstm(x, state)
        return h[0, 0], state


class Joint(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.enc = nn.Linear(c.d_model, c.joint_hidden)
        self.pred = nn.Linear(c.pred_hidden, c.joint_hidden)
        self.out = nn.Linear(c.joint_hidden, c.vocab + 1 + len(c.durations))

    def forward(self, enc, pred):
        """enc (B, T, J) and pred (B, U, J) already projected -> (B, T, U, V+1+T)."""
        return self.combine(enc[:, :, None, :], pred[:, None, :, :])

    def combine(self, enc, pred):
        """Projected encoder and prediction vectors of matching (or broadcast) shape -> logits."""
        return self.out(F.relu(enc + pred))


class Recognizer(nn.Module):
    def __init__(self, c: Config):
        super().__init__()
        self.c = c
        self.frontend = Frontend(c)
        self.encoder = Encoder(c)
        self.predictor = Predictor(c)
        self.joint = Joint(c)
        self._init_encoder()

    def _init_encoder(self):
        # PyTorch's default convolution init with its uniform biases leaves the subsampling's
        # output mostly a constant: the encoder then starts about 95 % independent of the audio,
        # the prediction network learns the text alone and the encoder never catches up.
        # He-normal weights and zero biases keep the audio in the signal from the first step.
        s = self.encoder.sub
        with torch.no_grad():
            for conv in (s.conv0, s.dw1, s.pw1, s.dw2, s.pw2):
                nn.init.kaiming_normal_(conv.weight, nonlinearity="relu")
                conv.bias.zero_()
            s.out.bias.zero_()
            for layer in self.encoder.layers:
                layer.conv.dw.bias.zero_()

    def encode(self, wav, lengths, augment=None):
        feats, T = self.frontend(wav, lengths)
        if augment is not None:
            feats = augment(feats, T)
        x, T8 = self.encoder(feats, T)
        return self.joint.enc(x), T8
