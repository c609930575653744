"""Sortformer diarizer checkpoints in the training framework's layout, and a float forward that
reads them as they stand: stacked frames, pre-norm layers with rotary positions on a fused
q/k/v product, the projection, a convolution upsampler and the speaker head."""
import collections
import copy
import math

import torch
import torch.nn.functional as F

from nemo_layout import slaney_filterbank

SMALL = dict(n_mels=128, d_model=64, n_heads=4, ff_factor=4, n_layers=2, stack=8, proj=32, n_spk=4)
UP_KEY = "sortformer_modules.hidden_upsample.weight"
SIL_KEY = "sortformer_modules.sil_embedding"


def config(shape, streaming=None):
    s = shape
    sm = {"_target_": "nemo.collections.asr.modules.sortformer_modules.SortformerModules",
          "num_spks": s["n_spk"], "dropout_rate": 0.5, "fc_d_model": s["d_model"], "tf_d_model": s["proj"],
          "high_resolution": True, "output_subsampling_factor": 1, "use_learnable_sil_emb": True}
    sm.update(streaming or {})
    return {
        "sample_rate": 16000, "max_num_of_spks": s["n_spk"],
        "target": "nemo.collections.asr.models.sortformer_diar_models.SortformerEncLabelModel",
        "preprocessor": {"_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
                         "normalize": "NA", "window_size": 0.025, "sample_rate": 16000, "window_stride": 0.01,
                         "window": "hann", "features": s["n_mels"], "n_fft": 512, "frame_splicing": 1,
                         "dither": 1e-05},
        "sortformer_modules": sm,
        "encoder": {"_target_": "nemo.collections.asr.modules.TransformerEncoder", "feat_in": s["n_mels"],
                    "n_layers": s["n_layers"], "d_model": s["d_model"], "subsampling": "feature_stacking",
                    "subsampling_factor": s["stack"], "ff_expansion_factor": s["ff_factor"],
                    "self_attention_model": "rope", "n_heads": s["n_heads"], "xscaling": False,
                    "qkv_bias": False, "qk_norm": False, "pre_block_norm": True, "attn_mode": "full",
                    "dropout": 0.1},
    }


def random_state(shape, seed=2, up_key=UP_KEY, sil_key=SIL_KEY):
    s = shape
    g = torch.Generator().manual_seed(seed)
    D, M, Z, P, K = s["d_model"], s["n_mels"], s["stack"], s["proj"], s["n_spk"]
    F_ = int(D * s["ff_factor"])
    U = Z

    def w(*dims):
        fan = dims[1] * (dims[2] if len(dims) > 2 else 1)
        return torch.randn(*dims, generator=g) / math.sqrt(fan)

    def b(n, scale=0.05):
        return torch.randn(n, generator=g) * scale

    sd = collections.OrderedDict()
    sd["preprocessor.featurizer.window"] = torch.hann_window(400, periodic=False)
    sd["preprocessor.featurizer.fb"] = slaney_filterbank(512, M)[None]
    sd["encoder.pre_encode.proj.weight"] = w(D, Z * M) * 0.3
    sd["encoder.embed_norm.weight"] = 1 + b(D, 0.1)
    sd["encoder.embed_norm.bias"] = b(D)
    for l in range(s["n_layers"]):
        p = f"encoder.layers.{l}."
        for n in ("norm1", "norm2"):
            sd[p + n + ".weight"] = 1 + b(D, 0.1)
            sd[p + n + ".bias"] = b(D)
        sd[p + "attn.w_qkv.weight"] = w(3 * D, D) * 1.5
        sd[p + "attn.out_proj.weight"] = w(D, D)
        sd[p + "attn.out_proj.bias"] = b(D)
        sd[p + "ffn.net.0.weight"] = w(F_, D)
        sd[p + "ffn.net.0.bias"] = b(F_)
        sd[p + "ffn.net.3.weight"] = w(D, F_)
        sd[p + "ffn.net.3.bias"] = b(D)
    sd["encoder.final_norm.weight"] = 1 + b(D, 0.1)
    sd["encoder.final_norm.bias"] = b(D)
    sm = "sortformer_modules."
    sd[sm + "encoder_proj.weight"] = w(P, D)
    sd[sm + "encoder_proj.bias"] = b(P)
    sd[up_key] = w(P * U, P, 3) * 2
    sd[up_key[: -len("weight")] + "bias"] = b(P * U)
    sd[sm + "first_hidden_to_hidden.weight"] = w(P, P) * 2
    sd[sm + "first_hidden_to_hidden.bias"] = b(P)
    sd[sm + "single_hidden_to_spks.weight"] = w(K, P) * 4
    sd[sm + "single_hidden_to_spks.bias"] = b(K)
    sd[sm + "hidden_to_spks.weight"] = w(K, 2 * P)
    sd[sm + "hidden_to_spks.bias"] = b(K)
    sd[sil_key] = torch.randn(D, generator=g)
    return sd


class Reference:
    def __init__(self, cfg, state, order="frame-major", up_key=UP_KEY):
        self.sd = state
        enc = cfg["encoder"]
        self.D, self.H, self.L, self.Z = enc["d_model"], enc["n_heads"], enc["n_layers"], enc["subsampling_factor"]
        self.order, self.up_key = order, up_key

    def w(self, k):
        return self.sd[k]

    def features(self, wav):
        x = torch.as_tensor(wav, dtype=torch.float32)
        x = torch.cat([x[:1], x[1:] - 0.97 * x[:-1]])
        spectrum = torch.stft(x, 512, hop_length=160, win_length=400, window=self.w("preprocessor.featurizer.window"),
                              center=True, pad_mode="constant", return_complex=True)
        power = torch.sqrt(spectrum.real ** 2 + spectrum.imag ** 2) ** 2
        mel = torch.log(torch.matmul(self.w("preprocessor.featurizer.fb")[0], power) + 2.0 ** -24)
        return mel[:, : x.shape[0] // 160].t()  # T x M, not normalised

    def rope(self, x):
        T, A = x.shape[-2], x.shape[-1]
        inv = 10000.0 ** (-torch.arange(0, A, 2, dtype=torch.float32) / A)
        ang = torch.arange(T, dtype=torch.float32)[:, None] * inv[None, :]
        cos, sin = torch.cat([ang.cos(), ang.cos()], -1), torch.cat([ang.sin(), ang.sin()], -1)
        half = torch.cat([-x[..., A // 2:], x[..., : A // 2]], -1)
        return x * cos + half * sin

    @torch.no_grad()
    def probabilities(self, wav):
        f = self.features(wav)
        T, M = f.shape
        n = -(-T // self.Z)
        f = torch.cat([f, torch.zeros(n * self.Z - T, M)])  # zero log-mel frames
        x = F.linear(f.reshape(n, self.Z * M), self.w("encoder.pre_encode.proj.weight"))
        D, H = self.D, self.H
        A = D // H
        ln = lambda k, v: F.layer_norm(v, (D,), self.w(k + ".weight"), self.w(k + ".bias"), eps=1e-5)
        x = ln("encoder.embed_norm", x)
        for l in range(self.L):
            p = f"encoder.layers.{l}."
            qkv = F.linear(ln(p + "norm1", x), self.w(p + "attn.w_qkv.weight")).view(n, 3, H, A)
            q, k, v = (qkv[:, i].transpose(0, 1) for i in range(3))  # H, n, A
            q, k = self.rope(q), self.rope(k)
            att = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(A), -1) @ v
            x = x + F.linear(att.transpose(0, 1).reshape(n, D), self.w(p + "attn.out_proj.weight"),
                             self.w(p + "attn.out_proj.bias"))
            h = F.gelu(F.linear(ln(p + "norm2", x), self.w(p + "ffn.net.0.weight"), self.w(p + "ffn.net.0.bias")))
            x = x + F.linear(h, self.w(p + "ffn.net.3.weight"), self.w(p + "ffn.net.3.bias"))
        x = ln("encoder.final_norm", x)
        sm = "sortformer_modules."
        y = F.linear(x, self.w(sm + "encoder_proj.weight"), self.w(sm + "encoder_proj.bias"))
        P = y.shape[1]
        up = F.conv1d(y.t()[None], self.w(self.up_key), self.w(self.up_key[: -len("weight")] + "bias"), padding=1)
        up = up[0].t()  # n, P*U
        U = up.shape[1] // P
        up = up.reshape(n, U, P) if self.order == "frame-major" else up.reshape(n, P, U).transpose(1, 2)
        z = F.relu(up.reshape(n * U, P))
        z = F.relu(F.linear(z, self.w(sm + "first_hidden_to_hidden.weight"), self.w(sm + "first_hidden_to_hidden.bias")))
        logits = F.linear(z, self.w(sm + "single_hidden_to_spks.weight"), self.w(sm + "single_hidden_to_spks.bias"))
        frames = -(-T * U // self.Z)
        return torch.sigmoid(logits)[:frames]


def mutated(state, key, value):
    out = copy.copy(state)
    if value is None:
        del out[key]
    else:
        out[key] = value
    return out
