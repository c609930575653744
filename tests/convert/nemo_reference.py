"""A float forward of a FastConformer TDT checkpoint that reads its tensors as they stand in the
state dict, with the training framework's own order and semantics: channel-major subsampling
output, the input scale, the relative shift, batch norm, half-step feed-forwards, two LSTM
biases, a zero start vector, and its greedy search's step rules. It shares no code with the
converter, so the two can disagree."""
import math

import torch
import torch.nn.functional as F


class Reference:
    def __init__(self, cfg, state):
        self.cfg = cfg
        self.sd = {k: v.float() if v.is_floating_point() else v for k, v in state.items()}
        enc = cfg["encoder"]
        self.D = enc["d_model"]
        self.heads = enc["n_heads"]
        self.layers = enc["n_layers"]
        self.xscaling = enc.get("xscaling", True)
        self.V = cfg["decoder"]["vocab_size"]
        self.durations = cfg["model_defaults"]["tdt_durations"]
        self.max_symbols = cfg["decoding"]["greedy"]["max_symbols"]
        self.pred_layers = cfg["decoder"]["prednet"]["pred_rnn_layers"]
        idx = [k for k in self.sd if k.startswith("joint.joint_net.") and k.endswith(".weight")][0]
        self.joint_out = idx[: -len(".weight")]

    def w(self, key):
        return self.sd[key]

    @torch.no_grad()
    def features(self, wav):
        pre = self.cfg["preprocessor"]
        n_fft, hop = pre["n_fft"], round(pre["window_stride"] * 16000)
        win = round(pre["window_size"] * 16000)
        x = torch.as_tensor(wav, dtype=torch.float32)
        x = torch.cat([x[:1], x[1:] - 0.97 * x[:-1]])
        spectrum = torch.stft(x, n_fft, hop_length=hop, win_length=win, window=self.w("preprocessor.featurizer.window"),
                              center=True, pad_mode="constant", return_complex=True)
        power = torch.sqrt(spectrum.real ** 2 + spectrum.imag ** 2) ** 2
        mel = torch.matmul(self.w("preprocessor.featurizer.fb")[0], power)
        logm = torch.log(mel + 2.0 ** -24)
        T = x.shape[0] // hop
        logm = logm[:, :T]
        mean = logm.mean(1, keepdim=True)
        std = torch.sqrt(((logm - mean) ** 2).sum(1, keepdim=True) / (T - 1)) if T > 1 else torch.zeros_like(mean)
        return ((logm - mean) / (std + 1e-5)).t()  # T x M

    def subsample(self, feats):
        p = "encoder.pre_encode.conv."
        x = feats[None, None]  # 1, 1, T, M
        C = self.w(p + "0.weight").shape[0]
        x = F.relu(F.conv2d(x, self.w(p + "0.weight"), self.w(p + "0.bias"), stride=2, padding=1))
        x = F.conv2d(x, self.w(p + "2.weight"), self.w(p + "2.bias"), stride=2, padding=1, groups=C)
        x = F.relu(F.conv2d(x, self.w(p + "3.weight"), self.w(p + "3.bias")))
        x = F.conv2d(x, self.w(p + "5.weight"), self.w(p + "5.bias"), stride=2, padding=1, groups=C)
        x = F.relu(F.conv2d(x, self.w(p + "6.weight"), self.w(p + "6.bias")))
        b, c, t, f = x.shape
        x = x.transpose(1, 2).reshape(b, t, c * f)  # channel-major
        return F.linear(x, self.w("encoder.pre_encode.out.weight"), self.w("encoder.pre_encode.out.bias"))[0]

    def positions(self, T):
        pos = torch.arange(T - 1, -T, -1, dtype=torch.float32)[:, None]
        div = torch.exp(torch.arange(0, self.D, 2, dtype=torch.float32) * -(math.log(10000.0) / self.D))
        pe = torch.zeros(2 * T - 1, self.D)
        pe[:, 0::2] = torch.sin(pos * div)
        pe[:, 1::2] = torch.cos(pos * div)
        return pe

    @staticmethod
    def rel_shift(x):
        b, h, qlen, pos_len = x.shape
        x = F.pad(x, pad=(1, 0))
        x = x.view(b, h, -1, qlen)
        return x[:, :, 1:].view(b, h, qlen, pos_len)

    def attention(self, p, x, pe):
        T, D, h = x.shape[0], self.D, self.heads
        dk = D // h
        q = F.linear(x, self.w(p + "linear_q.weight")).view(1, T, h, dk)
        k = F.linear(x, self.w(p + "linear_k.weight")).view(1, T, h, dk).transpose(1, 2)
        v = F.linear(x, self.w(p + "linear_v.weight")).view(1, T, h, dk).transpose(1, 2)
        pp = F.linear(pe, self.w(p + "linear_pos.weight")).view(1, -1, h, dk).transpose(1, 2)
        qu = (q + self.w(p + "pos_bias_u")).transpose(1, 2)
        qv = (q + self.w(p + "pos_bias_v")).transpose(1, 2)
        ac = torch.matmul(qu, k.transpose(-2, -1))
        bd = self.rel_shift(torch.matmul(qv, pp.transpose(-2, -1)))[:, :, :, :T]
        attn = torch.softmax((ac + bd) / math.sqrt(dk), dim=-1)
        out = torch.matmul(attn, v).transpose(1, 2).reshape(T, D)
        return F.linear(out, self.w(p + "linear_out.weight"))

    def conv_module(self, p, x):
        y = x.t()[None]  # 1, D, T
        y = F.conv1d(y, self.w(p + "pointwise_conv1.weight"))
        y = F.glu(y, dim=1)
        K = self.w(p + "depthwise_conv.weight").shape[-1]
        y = F.conv1d(y, self.w(p + "depthwise_conv.weight"), padding=(K - 1) // 2, groups=self.D)
        y = F.batch_norm(y, self.w(p + "batch_norm.running_mean"), self.w(p + "batch_norm.running_var"),
                         self.w(p + "batch_norm.weight"), self.w(p + "batch_norm.bias"), training=False, eps=1e-5)
        y = F.silu(y)
        y = F.conv1d(y, self.w(p + "pointwise_conv2.weight"))
        return y[0].t()

    def ln(self, p, x):
        return F.layer_norm(x, (self.D,), self.w(p + ".weight"), self.w(p + ".bias"), eps=1e-5)

    def ff(self, p, x):
        return F.linear(F.silu(F.linear(x, self.w(p + "linear1.weight"))), self.w(p + "linear2.weight"))

    @torch.no_grad()
    def encode(self, wav):
        x = self.subsample(self.features(wav))
        if self.xscaling:
            x = x * math.sqrt(self.D)
        pe = self.positions(x.shape[0])
        for l in range(self.layers):
            p = f"encoder.layers.{l}."
            r = x + 0.5 * self.ff(p + "feed_forward1.", self.ln(p + "norm_feed_forward1", x))
            r = r + self.attention(p + "self_attn.", self.ln(p + "norm_self_att", r), pe)
            r = r + self.conv_module(p + "conv.", self.ln(p + "norm_conv", r))
            r = r + 0.5 * self.ff(p + "feed_forward2.", self.ln(p + "norm_feed_forward2", r))
            x = self.ln(p + "norm_out", r)
        return F.linear(x, self.w("joint.enc.weight"), self.w("joint.enc.bias"))

    def predict(self, token, state):
        """One prediction step; token None is the start (a zero vector, not an embedding row)."""
        emb = self.w("decoder.prediction.embed.weight")
        x = torch.zeros(emb.shape[1]) if token is None else emb[token]
        hs, cs = state
        new_h, new_c = [], []
        q = "decoder.prediction.dec_rnn.lstm."
        for u in range(self.pred_layers):
            gates = (F.linear(x, self.w(f"{q}weight_ih_l{u}"), self.w(f"{q}bias_ih_l{u}"))
                     + F.linear(hs[u], self.w(f"{q}weight_hh_l{u}"), self.w(f"{q}bias_hh_l{u}")))
            i, f, g, o = gates.chunk(4)
            c = torch.sigmoid(f) * cs[u] + torch.sigmoid(i) * torch.tanh(g)
            h = torch.sigmoid(o) * torch.tanh(c)
            new_h.append(h)
            new_c.append(c)
            x = h
        return F.linear(x, self.w("joint.pred.weight"), self.w("joint.pred.bias")), (new_h, new_c)

    @torch.no_grad()
    def decode(self, enc):
        """The framework's greedy TDT search: blanks count towards max_symbols, and a frame that
        used them all moves on one more."""
        H = self.w("decoder.prediction.embed.weight").shape[1]
        V, durs = self.V, self.durations
        state = ([torch.zeros(H)] * self.pred_layers, [torch.zeros(H)] * self.pred_layers)
        tokens, t = [], 0
        g, state = self.predict(None, state)
        while t < enc.shape[0]:
            added, loop = 0, True
            while loop and added < self.max_symbols:
                logits = F.linear(F.relu(enc[t] + g), self.w(self.joint_out + ".weight"),
                                  self.w(self.joint_out + ".bias"))
                k = int(torch.argmax(logits[: V + 1]))
                skip = durs[int(torch.argmax(logits[V + 1:]))]
                if k != V:
                    tokens.append((k, t, skip))
                    g, state = self.predict(k, state)
                added += 1
                t += skip
                loop = skip == 0
                if k == V and skip == 0:  # a blank always moves on
                    t += 1
                    loop = False
            if added == self.max_symbols:
                t += 1
        return tokens

    def transcribe(self, wav):
        return self.decode(self.encode(wav))
