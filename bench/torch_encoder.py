"""The recognizer's encoder written in PyTorch, at the parakeet-0.6b preset's sizes, for timing
against ours: subsampling by three stride-2 convolutions, conformer layers (feed-forward,
relative-position self-attention, convolution module, feed-forward, norm) and the joint
network's encoder projection. Every product that our encoder does in int8 is an nn.Linear
here (the pointwise convolutions too), so that dynamic quantisation turns all of them into
PyTorch's int8 products; the weights are random, which does not change the time."""
import math

import torch
import torch.nn.functional as F
from torch import nn


class FeedForward(nn.Module):
    def __init__(self, d, f, eps):
        super().__init__()
        self.norm = nn.LayerNorm(d, eps=eps)
        self.up = nn.Linear(d, f, bias=False)
        self.down = nn.Linear(f, d, bias=False)

    def forward(self, x):
        return x + self.down(F.silu(self.up(self.norm(x))))


class Attention(nn.Module):
    def __init__(self, d, heads, eps):
        super().__init__()
        self.heads, self.width = heads, d // heads
        self.norm = nn.LayerNorm(d, eps=eps)
        self.q = nn.Linear(d, d, bias=False)
        self.k = nn.Linear(d, d, bias=False)
        self.v = nn.Linear(d, d, bias=False)
        self.pos = nn.Linear(d, d, bias=False)
        self.o = nn.Linear(d, d, bias=False)
        self.bias_u = nn.Parameter(torch.randn(heads, self.width) * 0.02)
        self.bias_v = nn.Parameter(torch.randn(heads, self.width) * 0.02)

    def forward(self, x, table):
        b, t, d = x.shape
        h, a = self.heads, self.width
        n = self.norm(x)
        q = self.q(n).view(b, t, h, a)
        k = self.k(n).view(b, t, h, a).transpose(1, 2)
        v = self.v(n).view(b, t, h, a).transpose(1, 2)
        p = self.pos(table).view(1, 2 * t - 1, h, a).transpose(1, 2)
        ac = torch.matmul((q + self.bias_u).transpose(1, 2), k.transpose(-1, -2))
        bd = torch.matmul((q + self.bias_v).transpose(1, 2), p.transpose(-1, -2)).contiguous()
        # Key j of query i is scored with relative distance i - j: positional row t - 1 - i + j.
        bd = bd.as_strided((b, h, t, t), (h * t * (2 * t - 1), t * (2 * t - 1), 2 * t - 2, 1), t - 1)
        w = torch.softmax((ac + bd) * (1.0 / math.sqrt(a)), dim=-1)
        return x + self.o(torch.matmul(w, v).transpose(1, 2).reshape(b, t, d))


class Convolution(nn.Module):
    def __init__(self, d, kernel, eps):
        super().__init__()
        self.norm = nn.LayerNorm(d, eps=eps)
        self.pw1 = nn.Linear(d, 2 * d, bias=False)
        self.dw = nn.Conv1d(d, d, kernel, padding=kernel // 2, groups=d)
        self.pw2 = nn.Linear(d, d, bias=False)

    def forward(self, x):
        u = F.glu(self.pw1(self.norm(x)), dim=-1).transpose(1, 2)
        return x + self.pw2(F.silu(self.dw(u)).transpose(1, 2))


class Layer(nn.Module):
    def __init__(self, d, f, heads, kernel, eps):
        super().__init__()
        self.ff1 = FeedForward(d, f, eps)
        self.att = Attention(d, heads, eps)
        self.conv = Convolution(d, kernel, eps)
        self.ff2 = FeedForward(d, f, eps)
        self.out = nn.LayerNorm(d, eps=eps)

    def forward(self, x, table):
        return self.out(self.ff2(self.conv(self.att(self.ff1(x), table))))


class Encoder(nn.Module):
    def __init__(self, mels=128, channels=256, d=1024, f=4096, heads=8, layers=24, kernel=9,
                 joint=640, eps=1e-5):
        super().__init__()
        c = channels
        self.d = d
        self.conv0 = nn.Conv2d(1, c, 3, 2, 1)
        self.dw1 = nn.Conv2d(c, c, 3, 2, 1, groups=c)
        self.pw1 = nn.Linear(c, c)
        self.dw2 = nn.Conv2d(c, c, 3, 2, 1, groups=c)
        self.pw2 = nn.Linear(c, c)
        self.sub_out = nn.Linear(c * (mels // 8), d)
        self.layers = nn.ModuleList(Layer(d, f, heads, kernel, eps) for _ in range(layers))
        self.joint = nn.Linear(d, joint)
        self.register_buffer("freq", torch.exp(torch.arange(0, d, 2).float() * (-math.log(1e4) / d)))

    def forward(self, features):  # (1, T, mels) -> (1, T8, joint)
        y = F.relu(self.conv0(features.unsqueeze(1)))
        y = F.relu(self.pw1(self.dw1(y).permute(0, 2, 3, 1))).permute(0, 3, 1, 2)
        y = F.relu(self.pw2(self.dw2(y).permute(0, 2, 3, 1)))
        b, t8, m8, c = y.shape
        x = self.sub_out(y.reshape(b, t8, m8 * c))
        theta = torch.arange(t8 - 1, -t8, -1, dtype=torch.float32)[:, None] * self.freq[None, :]
        table = torch.stack((torch.sin(theta), torch.cos(theta)), dim=-1).reshape(1, 2 * t8 - 1, self.d)
        for layer in self.layers:
            x = layer(x, table)
        return self.joint(x)


def encoders():
    """The fp32 encoder and its dynamically quantised int8 twin (every nn.Linear in int8)."""
    torch.manual_seed(0)
    fp32 = Encoder().eval()
    int8 = torch.ao.quantization.quantize_dynamic(fp32, {nn.Linear}, dtype=torch.qint8)
    return fp32, int8
