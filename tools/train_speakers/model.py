"""The diarizer exactly as the engine computes it, and its streaming, in PyTorch.

Parameter names follow the training framework's checkpoint layout, so an export is a checkpoint
the converter reads like a released one. The network: log-mel features (no normalisation), Z
frames stacked into one embedding, a layer norm, pre-norm transformer layers with rotary
positions, a final norm, a projection, a 3-tap upsampler back to output frames (frame-major),
a hidden layer and a sigmoid head. The streaming runs it chunk by chunk over [speaker cache,
FIFO, chunk], keeps the FIFO and compresses the cache by scores as the engine does; what is
trained is that streaming, so training sees what the engine will run.
"""
import itertools
import math
import os
import sys

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "convert"))
import features as front_end  # noqa: E402
from sortformer import rope_freq  # noqa: E402

LN2 = np.float32(0.6931472)

STREAMING_DEFAULTS = dict(chunk_len=124, chunk_left=1, chunk_right=2, fifo_len=124, cache_len=188,
                          update_period=124, sil_frames=3, score_threshold=0.25, boost_latest=0.05,
                          strong_boost=0.75, weak_boost=1.5, min_pos_scores=0.5)
# the framework's config names of the streaming values
STREAMING_NAMES = dict(chunk_len="chunk_len", chunk_left="chunk_left_context", chunk_right="chunk_right_context",
                       fifo_len="fifo_len", cache_len="spkcache_len", update_period="spkcache_update_period",
                       sil_frames="spkcache_sil_frames_per_spk", score_threshold="pred_score_threshold",
                       boost_latest="scores_boost_latest", strong_boost="strong_boost_rate",
                       weak_boost="weak_boost_rate", min_pos_scores="min_pos_scores_rate")


class Shape(dict):
    DEFAULTS = dict(n_mels=128, d_model=128, n_heads=4, ff_factor=4, n_layers=6, stack=8, proj=64, n_spk=4)

    def __init__(self, **kw):
        super().__init__(self.DEFAULTS)
        self.update(kw)


class Layer(nn.Module):
    def __init__(self, D, H, F_, dropout):
        super().__init__()
        self.H = H
        self.norm1 = nn.LayerNorm(D, eps=1e-5)
        self.attn = nn.Module()
        self.attn.w_qkv = nn.Linear(D, 3 * D, bias=False)
        self.attn.out_proj = nn.Linear(D, D)
        self.norm2 = nn.LayerNorm(D, eps=1e-5)
        self.ffn = nn.Module()
        self.ffn.net = nn.Sequential(nn.Linear(D, F_), nn.GELU(), nn.Dropout(dropout), nn.Linear(F_, D))
        self.drop = nn.Dropout(dropout)

    def forward(self, x, cos, sin):
        B, T, D = x.shape
        H, A = self.H, D // self.H
        qkv = self.attn.w_qkv(self.norm1(x)).view(B, T, 3, H, A).permute(2, 0, 3, 1, 4)  # 3,B,H,T,A
        q, k, v = rotate(qkv[0], cos, sin), rotate(qkv[1], cos, sin), qkv[2]
        att = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(A), -1) @ v
        x = x + self.drop(self.attn.out_proj(att.transpose(1, 2).reshape(B, T, D)))
        return x + self.drop(self.ffn.net(self.norm2(x)))


def rotate(x, cos, sin):
    A = x.shape[-1]
    half = torch.cat([-x[..., A // 2:], x[..., : A // 2]], -1)
    return x * cos + half * sin


class SpeakerNet(nn.Module):
    def __init__(self, shape=None, dropout=0.1, **streaming):
        super().__init__()
        s = self.shape = Shape(**(shape or {}))
        self.streaming = dict(STREAMING_DEFAULTS, **streaming)
        D, M, Z, P, K = s["d_model"], s["n_mels"], s["stack"], s["proj"], s["n_spk"]
        self.preprocessor = nn.Module()
        self.preprocessor.featurizer = nn.Module()
        fb = front_end.slaney_filterbank(16000, 512, M, 0.0, 8000.0)
        self.preprocessor.featurizer.register_buffer("fb", torch.tensor(fb)[None])
        self.preprocessor.featurizer.register_buffer(
            "window", torch.tensor(front_end.symmetric_hann(400), dtype=torch.float32))
        self.encoder = nn.Module()
        self.encoder.pre_encode = nn.Module()
        self.encoder.pre_encode.proj = nn.Linear(Z * M, D, bias=False)
        self.encoder.embed_norm = nn.LayerNorm(D, eps=1e-5)
        self.encoder.layers = nn.ModuleList(Layer(D, s["n_heads"], D * s["ff_factor"], dropout)
                                            for _ in range(s["n_layers"]))
        self.encoder.final_norm = nn.LayerNorm(D, eps=1e-5)
        sm = self.sortformer_modules = nn.Module()
        sm.encoder_proj = nn.Linear(D, P)
        sm.hidden_upsample = nn.Conv1d(P, P * Z, 3, padding=1)
        sm.first_hidden_to_hidden = nn.Linear(P, P)
        sm.single_hidden_to_spks = nn.Linear(P, K)
        sm.sil_embedding = nn.Parameter(torch.randn(D) * 0.1)
        A = D // s["n_heads"]
        self.register_buffer("rope_freq", torch.tensor(rope_freq(10000.0, A)), persistent=False)
        with torch.no_grad():
            self.encoder.pre_encode.proj.weight.mul_(0.5)

    # -- features and embeddings ---------------------------------------------------------------
    @torch.no_grad()
    def features(self, wav):
        """B x samples -> B x frames x M log-mel, frames = samples // 160, not normalised."""
        x = torch.as_tensor(wav, dtype=torch.float32)
        x = torch.cat([x[:, :1], x[:, 1:] - 0.97 * x[:, :-1]], 1)
        spectrum = torch.stft(x, 512, hop_length=160, win_length=400, window=self.preprocessor.featurizer.window,
                          center=True, pad_mode="constant", return_complex=True)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        mel = torch.log(torch.matmul(self.preprocessor.featurizer.fb[0], power) + 2.0 ** -24)
        return mel[:, :, : x.shape[1] // 160].transpose(1, 2).contiguous()

    def embed(self, feats):
        """Stacked embeddings before any norm: B x ceil(frames / Z) x D, the last group padded with
        zero frames."""
        B, T, M = feats.shape
        Z = self.shape["stack"]
        n = -(-T // Z)
        f = F.pad(feats, (0, 0, 0, n * Z - T))
        return self.encoder.pre_encode.proj(f.reshape(B, n, Z * M))

    # -- one pass of the network ---------------------------------------------------------------
    def net(self, X):
        """X: B x T x D embeddings -> (logits B x T*U x K, posteriors B x T x K)."""
        B, T, D = X.shape
        ang = torch.arange(T, dtype=torch.float32)[:, None] * self.rope_freq[None, :]
        cos = torch.cat([ang.cos(), ang.cos()], -1)
        sin = torch.cat([ang.sin(), ang.sin()], -1)
        x = self.encoder.embed_norm(X)
        for layer in self.encoder.layers:
            x = layer(x, cos, sin)
        x = self.encoder.final_norm(x)
        sm = self.sortformer_modules
        p = sm.encoder_proj(x)
        P = p.shape[-1]
        up = sm.hidden_upsample(p.transpose(1, 2)).transpose(1, 2)  # B, T, U*P frame-major
        U = up.shape[-1] // P
        z = F.relu(up.reshape(B, T * U, P))
        z = F.relu(sm.first_hidden_to_hidden(z))
        logits = sm.single_hidden_to_spks(z)
        post = torch.sigmoid(logits.detach()).reshape(B, T, U, -1).mean(2)
        return logits, post

    # -- streaming -----------------------------------------------------------------------------
    def stream(self, E, frames):
        """The engine's chunked inference over embeddings E (B x n x D) of `frames` feature
        frames: the logits of every output frame, B x ceil(frames * U / Z) x K, in order."""
        c = self.streaming
        Z, K = self.shape["stack"], self.shape["n_spk"]
        U = Z
        B, _, D = E.shape
        total = -(-frames * U // Z)
        cache = E.new_zeros(B, 0, D)
        cache_post = None  # set at the cache's first overflow
        fifo = E.new_zeros(B, 0, D)
        out, d, h = [], 0, frames
        while d < h:
            e = min(d + Z * c["chunk_len"], h)
            r = min(Z * c["chunk_right"], h - e)
            l = min(Z * c["chunk_left"], d)
            m = l + (e - d) + r
            rows = -(-m // Z)
            first = (d - l) // Z
            new = E[:, first:first + rows]
            left, right = l // Z, -(-r // Z)
            q = rows - left - right
            k, g = cache.shape[1], fifo.shape[1]
            logits, post = self.net(torch.cat([cache, fifo, new], 1))
            j0 = k + g + left
            start = d * U // Z
            count = min(q * U, total - start)
            if count > 0:
                out.append(logits[:, j0 * U:j0 * U + count])
            chunk, chunk_post = new[:, left:left + q], post[:, j0:j0 + q]
            fifo_post = post[:, k:k + g]
            if g + q <= c["fifo_len"]:
                fifo = torch.cat([fifo, chunk], 1)
            else:
                n = min(max(g + q - c["fifo_len"], c["update_period"]), g + q)
                both, both_post = torch.cat([fifo, chunk], 1), torch.cat([fifo_post, chunk_post], 1)
                if cache_post is None and k + n > c["cache_len"]:
                    cache_post = post[:, :k]
                cache = torch.cat([cache, both[:, :n]], 1)
                if cache_post is not None:
                    cache_post = torch.cat([cache_post, both_post[:, :n]], 1)
                fifo = both[:, n:]
                if cache.shape[1] > c["cache_len"]:
                    cache, cache_post = self.compress(cache, cache_post)
            d = e
        return torch.cat(out, 1)

    def compress(self, cache, post):
        c = self.streaming
        B, k, D = cache.shape
        sil = self.sortformer_modules.sil_embedding.reshape(1, 1, D).expand(B, 1, D)
        table = torch.cat([cache, sil], 1)
        picks = np.stack([cache_choice(post[b].numpy(), c) for b in range(B)])  # B x cache_len, k = silence
        idx = torch.as_tensor(picks, dtype=torch.long)
        new = torch.gather(table, 1, idx[:, :, None].expand(B, idx.shape[1], D))
        post_table = torch.cat([post, post.new_zeros(B, 1, post.shape[2])], 1)
        new_post = torch.gather(post_table, 1, idx[:, :, None].expand(B, idx.shape[1], post.shape[2]))
        return new, new_post

    def forward_stream(self, wav):
        feats = self.features(wav)
        return self.stream(self.embed(feats), feats.shape[1])


def cache_choice(p, c):
    """Which rows the compressed cache takes, as the engine chooses them: p is k x K posteriors;
    returns cache_len row numbers, k standing for the silence embedding."""
    p = p.astype(np.float32)
    k, K = p.shape
    L, sil = c["cache_len"], c["sil_frames"]
    thr = np.float32(c["score_threshold"])
    a = np.log(np.maximum(p, thr).astype(np.float64)).astype(np.float32)
    b = np.log(np.maximum(np.float32(1) - p, thr).astype(np.float64)).astype(np.float32)
    Bsum = np.zeros(k, np.float32)
    for s in range(K):
        Bsum = (Bsum + b[:, s]).astype(np.float32)
    score = ((a - b) + Bsum[:, None]).astype(np.float32) + LN2
    score = np.where(p > 0.5, score, np.float32(-np.inf)).astype(np.float32)
    Q = L // K - sil
    floor_pos = math.floor(Q * np.float32(c["min_pos_scores"]))
    for s in range(K):
        if (score[:, s] > 0).sum() >= floor_pos:
            score[(score[:, s] <= 0) & (p[:, s] > 0.5), s] = -np.inf
    if c["boost_latest"] > 0:
        score[L:k] = score[L:k] + np.float32(c["boost_latest"])
    for count, add in ((math.floor(Q * np.float32(c["strong_boost"])), np.float32(2) * LN2),
                       (math.floor(Q * np.float32(c["weak_boost"])), LN2)):
        for s in range(K):
            order = np.argsort(-score[:, s], kind="stable")[: min(count, k)]
            score[order, s] = score[order, s] + add
    cand = np.concatenate([score, np.full((sil, K), np.inf, np.float32)], 0).T.reshape(-1)  # s major
    top = np.argsort(-cand, kind="stable")[:L]
    top = np.sort(top[np.isfinite(cand[top]) | (cand[top] > 0)])
    rows = np.full(L, k, np.int64)
    for i, t in enumerate(top):
        pos = t % (k + sil)
        rows[i] = pos if pos < k else k
    return rows


def arrival_loss(logits, labels, pos_weight=None):
    """Binary cross-entropy against labels whose speakers are numbered by first appearance.
    pos_weight (one per output) weighs speech against silence, meant for the later outputs,
    which are rarely on; weights above 1 cost more false speech than they won (see the card)."""
    n = min(logits.shape[1], labels.shape[1])
    return F.binary_cross_entropy_with_logits(logits[:, :n], labels[:, :n], pos_weight=pos_weight)


def permutation_free_loss(logits, labels, pos_weight=None):
    """Binary cross-entropy under each conversation's best assignment of outputs to speakers."""
    n = min(logits.shape[1], labels.shape[1])
    x, y = logits[:, :n], labels[:, :n]
    # cost[b, i, j]: output i against speaker j, mean over frames
    cost = torch.stack([F.binary_cross_entropy_with_logits(
        x, y[:, :, j:j + 1].expand_as(x), reduction="none", pos_weight=pos_weight).mean(1)
        for j in range(y.shape[2])], 2)
    perms = torch.tensor(list(itertools.permutations(range(y.shape[2]))), device=x.device)
    outputs = torch.arange(y.shape[2], device=x.device)
    per_perm = cost[:, outputs[None, :], perms].mean(2)  # (B, perms)
    return per_perm.min(1).values.mean()


def speaker_rank_loss(logits, labels):
    """Cross-entropy across the outputs on frames where exactly one speaker talks. A word goes to
    the output most probable over it, above one half or not, so where every output is unsure the
    one talking should still come first; the frame-wise cross-entropies do not ask for that."""
    n = min(logits.shape[1], labels.shape[1])
    x, y = logits[:, :n], labels[:, :n]
    alone = y.sum(2) == 1
    if not bool(alone.any()):
        return x.sum() * 0
    return F.cross_entropy(x[alone], y[alone].argmax(1))


def absent_loss(logits, labels, frames=50):
    """Binary cross-entropy on the most probable `frames` frames of each output that has no
    speaker in the conversation. A word goes to the output most probable over it, so half a
    second of a voice taken for a new one names a speaker who is not there; over all frames
    such runs are too few for the frame-wise loss to weigh them."""
    n = min(logits.shape[1], labels.shape[1])
    x, y = logits[:, :n], labels[:, :n]
    absent = y.sum(1) == 0  # (B, outputs)
    if not bool(absent.any()):
        return x.sum() * 0
    worst = x.transpose(1, 2)[absent].topk(min(frames, x.shape[1]), dim=1).values
    return F.binary_cross_entropy_with_logits(worst, torch.zeros_like(worst))


def hybrid_loss(logits, labels, weight=0.5, pos_weight=None):
    """The arrival-order loss with the permutation-free one beside it: the first keeps the
    numbering the cache relies on, the second rewards telling voices apart in any order."""
    return ((1 - weight) * arrival_loss(logits, labels, pos_weight)
            + weight * permutation_free_loss(logits, labels, pos_weight))


def grown(net, extra=0, ff_factor=None):
    """`net` with `extra` layers appended and its feed-forwards widened to `ff_factor` times
    d_model, the new layers' attention and feed-forward outputs and the new feed-forward units'
    outputs starting at zero, so that the grown model computes what `net` did and training has
    more to use."""
    old = net.shape
    shape = dict(old, n_layers=old["n_layers"] + extra, ff_factor=ff_factor or old["ff_factor"])
    if shape["ff_factor"] < old["ff_factor"]:
        raise ValueError(f"the feed-forward can only grow: {old['ff_factor']} times d_model now")
    big = SpeakerNet(shape, dropout=0.0, **net.streaming)
    own = big.state_dict()
    with torch.no_grad():
        for k, v in net.state_dict().items():
            own[k][tuple(slice(0, n) for n in v.shape)] = v
        for layer in big.encoder.layers[old["n_layers"]:]:
            for lin in (layer.attn.out_proj, layer.ffn.net[3]):
                lin.weight.zero_()
                lin.bias.zero_()
        F_ = old["d_model"] * old["ff_factor"]
        for layer in big.encoder.layers[:old["n_layers"]]:
            layer.ffn.net[3].weight[:, F_:] = 0
    big.load_state_dict(own)
    big.meta = net.meta
    return big


def from_zvm(path):
    """A .zvm diarizer back in PyTorch, its q8 weights dequantized: the float reference of the
    shipped weights, so a comparison with the engine isolates the engine's int8 arithmetic.
    The file's metadata comes along as `meta`."""
    sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))
    from zvm_writer import read_zvm
    z = read_zvm(path)
    p, t = z["params"], z["tensors"]
    shape = dict(n_mels=int(p["n_mels"]), d_model=int(p["d_model"]), n_heads=int(p["n_heads"]),
                 ff_factor=int(p["ff_dim"]) // int(p["d_model"]), n_layers=int(p["n_layers"]),
                 stack=int(p["stack"]), proj=int(p["proj_dim"]), n_spk=int(p["n_spk"]))
    streaming = {k: (int(p[k]) if isinstance(v, int) else float(p[k])) for k, v in STREAMING_DEFAULTS.items()}
    net = SpeakerNet(shape, dropout=0.0, **streaming)
    D, P, K, Z = shape["d_model"], shape["proj"], shape["n_spk"], shape["stack"]
    sd = {"encoder.pre_encode.proj.weight": t["stack"], "encoder.embed_norm.weight": t["embed_norm.w"],
          "encoder.embed_norm.bias": t["embed_norm.b"], "encoder.final_norm.weight": t["final_norm.w"],
          "encoder.final_norm.bias": t["final_norm.b"],
          "sortformer_modules.encoder_proj.weight": t["proj"], "sortformer_modules.encoder_proj.bias": t["proj.b"],
          "sortformer_modules.hidden_upsample.weight": t["up"].reshape(P * Z, 3, P).transpose(0, 2, 1),
          "sortformer_modules.hidden_upsample.bias": t["up.b"],
          "sortformer_modules.first_hidden_to_hidden.weight": t["head.hidden"],
          "sortformer_modules.first_hidden_to_hidden.bias": t["head.hidden.b"],
          "sortformer_modules.single_hidden_to_spks.weight": t["head.out"][:K],
          "sortformer_modules.single_hidden_to_spks.bias": t["head.out.b"].reshape(-1)[:K],
          "sortformer_modules.sil_embedding": t["sil"], "preprocessor.featurizer.fb": t["mel.fb"][None],
          "preprocessor.featurizer.window": t["mel.window"]}
    for l in range(shape["n_layers"]):
        a, b = f"encoder.layers.{l}.", f"l{l}."
        sd.update({a + "norm1.weight": t[b + "att.norm.w"], a + "norm1.bias": t[b + "att.norm.b"],
                   a + "attn.w_qkv.weight": np.concatenate([t[b + "att." + n] for n in "qkv"]),
                   a + "attn.out_proj.weight": t[b + "att.o"], a + "attn.out_proj.bias": t[b + "att.o.b"],
                   a + "norm2.weight": t[b + "ff.norm.w"], a + "norm2.bias": t[b + "ff.norm.b"],
                   a + "ffn.net.0.weight": t[b + "ff.up"], a + "ffn.net.0.bias": t[b + "ff.up.b"],
                   a + "ffn.net.3.weight": t[b + "ff.down"], a + "ffn.net.3.bias": t[b + "ff.down.b"]})
    own = net.state_dict()
    net.load_state_dict({k: torch.tensor(np.ascontiguousarray(v, np.float32)).reshape(own[k].shape)
                         for k, v in sd.items()})
    net.eval()
    net.meta = z["meta"]
    return net
