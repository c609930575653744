"""Self-checks of the training tools: layouts, loss, tokenizer, export round trip, growing.

    /usr/bin/python3 selftest.py
"""
import os
import sys
import tempfile

import numpy as np
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from model import Config, Recognizer  # noqa: E402
from tdt_loss import (brute_force_nll, packed_joint_scores, tdt_loss,  # noqa: E402
                      tdt_loss_from_scores)
from tokenizer import Tokenizer  # noqa: E402
from vad import Vad  # noqa: E402
from zvm_writer import panels, quantize_rows, tile_q8  # noqa: E402


def check_tiles():
    rows, cols = 32, 64
    q = (np.arange(rows * cols) % 251 - 125).astype(np.int8).reshape(rows, cols)
    t = tile_q8(q)
    for r, c in [(0, 0), (5, 3), (17, 36), (31, 63), (15, 4)]:
        at = ((r // 16) * (cols // 4) + c // 4) * 64 + (r % 16) * 4 + c % 4
        assert t[at] == q[r, c], (r, c)


def check_panels():
    K, N = 7, 32
    w = np.arange(K * N, dtype=np.float32).reshape(K, N)
    p = panels(w)
    for k, n in [(0, 0), (6, 31), (3, 17), (2, 15)]:
        assert p[(n // 16) * 16 * K + k * 16 + n % 16] == w[k, n], (k, n)


def check_quantize():
    w = np.array([[127.0, 2.5, -3.5, 0.0] * 8, [0.0] * 32], np.float32)
    q, s = quantize_rows(w)
    assert s[0] == 1.0 and list(q[0, :4]) == [127, 2, -4, 0]  # ties to even
    assert s[1] == 0.0 and not q[1].any()


def check_loss():
    torch.manual_seed(0)
    durs, V, T, U = [0, 1, 2], 3, 3, 2
    logits = torch.randn(1, T, U + 1, V + 1 + len(durs))
    ys = torch.tensor([[1, 2]])
    _, nll = tdt_loss(logits, ys, torch.tensor([T]), torch.tensor([U]), durs, V)
    ref = brute_force_nll(logits, ys, durs, V)
    assert abs(float(nll[0]) - ref) < 1e-4, (float(nll[0]), ref)


def check_packed_joint():
    """The joint computed only inside each utterance's grid gives the padded grid's loss and
    gradients, for a batch whose frames and token counts differ."""
    torch.manual_seed(1)
    durs, V, J = [0, 1, 2, 3, 4], 11, 8
    joint = torch.nn.Linear(J, V + 1 + len(durs))
    T, U = torch.tensor([7, 4, 6]), torch.tensor([3, 5, 0])
    enc, pred = torch.randn(3, 7, J), torch.randn(3, 6, J)
    ys = torch.randint(0, V, (3, 5))

    def combine(e, p):
        return joint(F.relu(e + p))
    full, _ = tdt_loss(combine(enc[:, :, None], pred[:, None]), ys, T, U, durs, V)
    g_full = torch.autograd.grad(full, joint.weight)[0]
    packed, _ = tdt_loss_from_scores(*packed_joint_scores(combine, enc, pred, ys, T, U, V, len(durs)),
                                     T, U, durs)
    g_packed = torch.autograd.grad(packed, joint.weight)[0]
    assert torch.isfinite(packed) and abs(float(full) - float(packed)) < 1e-5, (full, packed)
    assert torch.allclose(g_full, g_packed, atol=1e-6), (g_full - g_packed).abs().max()


def check_tokenizer():
    s = ["The cat's hat, on a mat!", "Is it raining? Yes."]
    tok = Tokenizer.train(s * 3, 40)
    for x in s:
        assert tok.decode(tok.encode(x)) == x, x


def check_round_trip():
    from export import build
    from zvm_import import load_recognizer, load_vad
    torch.manual_seed(1)
    c = Config(n_layers=2)
    m = Recognizer(c).eval()
    tok = Tokenizer([f"p{i}" for i in range(c.vocab)], [])
    v = Vad().eval()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "m.zvm")
        build(m, tok, v, {"k": "v"}).write(path)
        m2, tok2, z = load_recognizer(path)
        v2 = load_vad(z)
    w = torch.randn(1, 16000) * 0.1
    with torch.no_grad():
        a, _ = m.encode(w, torch.tensor([16000]))
        b, _ = m2.encode(w, torch.tensor([16000]))
        x, _ = v(w[:, :15872])
        y, _ = v2(w[:, :15872])
    assert float((a - b).norm() / a.norm()) < 0.05  # q8 weights only
    assert float((x - y).abs().max()) < 1e-5  # the VAD is stored in f32
    assert tok2.pieces == tok.pieces and z["meta"] == {"k": "v"}


def check_average():
    from average import average
    torch.manual_seed(2)
    c = Config(n_layers=1)
    ms = [Recognizer(c) for _ in range(3)]
    with tempfile.TemporaryDirectory() as d:
        paths = []
        for i, m in enumerate(ms):
            paths.append(os.path.join(d, f"{i}.pt"))
            torch.save({"config": c.to_dict(), "model": m.state_dict(), "step": [5, 9, 7][i]},
                       paths[-1])
        out = average(paths)
    for k, v in out["model"].items():
        if v.is_floating_point():
            want = sum(m.state_dict()[k] for m in ms) / 3
            assert torch.allclose(v, want, atol=1e-6), k
    assert out["step"] == 9 and out["averaged"] == [5, 9, 7]


def _stepped_checkpoint(c):
    """A model, CTC head and optimiser after one step, so there are moments to carry over."""
    m = Recognizer(c)
    ctc = torch.nn.Linear(c.d_model, c.vocab + 1)
    params = list(m.parameters()) + list(ctc.parameters())
    opt = torch.optim.AdamW(params, lr=1e-3)
    for p in params:
        p.grad = torch.randn_like(p) * 1e-3
    opt.step()
    ck = {"config": c.to_dict(), "model": m.state_dict(), "opt": opt.state_dict(),
          "ctc": ctc.state_dict(), "step": 4}
    return m, ctc, opt, ck


def check_grow():
    from grow import grow, max_difference
    torch.manual_seed(3)
    c = Config(n_layers=2)
    m, ctc, opt, ck = _stepped_checkpoint(c)
    wav = torch.randn(2, 24000) * 0.1
    ys = torch.randint(0, c.vocab, (2, 9))
    for layers, hidden in [(3, 160), (5, 192), (2, 224)]:
        out = grow(ck, layers, hidden)
        # one more layer norm adds its eps
        assert max_difference(ck, out, wav, torch.tensor([24000, 17000]), ys) < 1e-4, layers
        g = Recognizer(Config(**out["config"]))
        g.load_state_dict(out["model"])
        gp = list(g.parameters()) + list(ctc.parameters())
        gopt = torch.optim.AdamW(gp, lr=1e-3)
        names = [n for n, _ in g.named_parameters()]
        moments = out["opt"]["state"][names.index("predictor.embed.weight")]["exp_avg"]
        old_moments = opt.state[m.predictor.embed.weight]["exp_avg"]
        assert torch.equal(moments[:, :160], old_moments) and not moments[:, 160:].any()
        gopt.load_state_dict(out["opt"])  # shapes must match the grown tensors
        for p in gp:
            p.grad = torch.randn_like(p) * 1e-3
        gopt.step()
        assert gopt.state[gp[names.index("predictor.embed.weight")]]["step"] == 2
    try:
        grow(ck, 1, 160)
        raise AssertionError("shrinking was accepted")
    except ValueError:
        pass


def check_grow_vocab():
    from grow_vocab import grow_vocab, same_choices
    torch.manual_seed(5)
    text = ["The cat's hat, on a mat!", "Is it raining? Yes.", "That hat is the cat's."] * 3
    old_tok, tok = Tokenizer.train(text, 30), Tokenizer.train(text, 45)
    c = Config(n_layers=1, vocab=len(old_tok.pieces))
    m, _, opt, ck = _stepped_checkpoint(c)
    out = grow_vocab(ck, old_tok, tok)
    V, V2 = c.vocab, len(tok.pieces)
    ys = torch.randint(0, V, (2, 9))
    assert same_choices(ck, out, torch.randn(2, 24000) * 0.1, torch.tensor([24000, 17000]), ys)
    g = Recognizer(Config(**out["config"]))
    g.load_state_dict(out["model"])
    # blank and durations moved up; a new piece starts from its first and last old pieces
    w, ow = g.joint.out.weight, m.joint.out.weight
    emb, old_emb = g.predictor.embed.weight, m.predictor.embed.weight
    assert torch.equal(w[V2:], ow[V:]) and torch.equal(emb[V2], old_emb[V])
    p = tok.index["\u2581The"]
    assert p >= V and torch.equal(w[p], ow[old_tok.index["\u2581"]])
    assert torch.equal(emb[p], old_emb[old_tok.index["e"]])
    assert g.joint.out.bias[p] < m.joint.out.bias[old_tok.index["\u2581"]]
    gp = list(g.parameters()) + [torch.nn.Parameter(out["ctc"]["weight"]),
                                 torch.nn.Parameter(out["ctc"]["bias"])]
    gopt = torch.optim.AdamW(gp, lr=1e-3)
    gopt.load_state_dict(out["opt"])  # shapes must match the widened tensors
    names = [n for n, _ in g.named_parameters()]
    moments = out["opt"]["state"][names.index("joint.out.weight")]["exp_avg"]
    old_moments = opt.state[m.joint.out.weight]["exp_avg"]
    assert not moments[V:V2].any() and torch.equal(moments[V2:], old_moments[V:])
    try:
        grow_vocab(ck, old_tok, Tokenizer.train(text[:1], 45))
        raise AssertionError("a tokenizer that does not extend the model's was accepted")
    except ValueError:
        pass


if __name__ == "__main__":
    for name, fn in list(globals().items()):
        if name.startswith("check_"):
            fn()
            print("ok", name[6:])
