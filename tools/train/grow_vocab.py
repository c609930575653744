"""Widen a trained recognizer's vocabulary to a tokenizer that extends its own.

    /usr/bin/python3 grow_vocab.py --tokenizer NEW.json OLD_WORK/ckpt.pt NEW_WORK/ckpt.pt

With 250 pieces a common word is spelled in three or four fragments ("which" is "wh ic h"), and
most of the model's errors are misspellings of words it heard right. Longer pieces let the
prediction network carry common words whole. NEW.json must come from the same training text
with more merges, so that its first pieces are the old ones in the same order; they keep their
ids, and the blank (id = vocab) and the duration outputs move up.

A new piece spelled from old pieces p1 ... pk starts from them:
- its joint and CTC output rows are those of p1 with the bias lowered by 2 + ln(the number of new
  pieces that start with p1), so greedy search still picks what it did and the new pieces
  together take at most about a seventh of p1's probability;
- its embedding is that of pk, the last input the prediction network saw when it was spelled out.
The optimiser's moments carry over for the old rows; the new rows start at zero.
"""
import argparse
import math
import os
import sys
from collections import Counter

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from grow import CTC_NAMES  # noqa: E402
from model import Config, Recognizer  # noqa: E402
from tokenizer import Tokenizer  # noqa: E402


def spelling_ends(old_tok, tok):
    """For every piece of `tok`: the ids of the first and last old piece of its spelling."""
    old_n = len(old_tok.pieces)
    if tok.pieces[:old_n] != old_tok.pieces or tok.merges[:len(old_tok.merges)] != old_tok.merges:
        raise ValueError(f"its first pieces are not the model's {old_n}: train it on the same "
                         "text with more merges")
    first = {i: i for i in range(old_n)}
    last = dict(first)
    for a, b in tok.merges:
        p = tok.index[a + b]
        if p not in first:
            first[p], last[p] = first[tok.index[a]], last[tok.index[b]]
    missing = [tok.pieces[i] for i in range(len(tok.pieces)) if i not in first]
    if missing:
        raise ValueError(f"pieces made by no merge: {missing[:5]}")
    return first, last


def row_maps(old_n, new_n, T, first, last):
    """The old row each new row starts from, for the output layers and for the embedding."""
    out = list(range(old_n)) + [first[p] for p in range(old_n, new_n)]
    out += [old_n + k for k in range(1 + T)]  # blank, then the durations
    emb = list(range(old_n)) + [last[p] for p in range(old_n, new_n)] + [old_n]
    return out, emb


def _take(old, rows, zero_new, old_n, new_n):
    """Rows of `old` in the new order; new pieces' rows zero when `zero_new`."""
    out = old[rows].clone()
    if zero_new:
        out[old_n:new_n] = 0
    return out


def grow_vocab(ck, old_tok, tok):
    old_c = Config(**ck["config"])
    V, V2, T = old_c.vocab, len(tok.pieces), len(old_c.durations)
    if len(old_tok.pieces) != V:
        raise ValueError(f"{len(old_tok.pieces)} pieces for a model of {V}")
    first, last = spelling_ends(old_tok, tok)
    out_rows, emb_rows = row_maps(V, V2, T, first, last)
    ctc_rows = out_rows[:V2 + 1]
    sharing = Counter(first[p] for p in range(V, V2))
    lowered = torch.zeros(V2 + 1 + T)
    for p in range(V, V2):
        lowered[p] = 2.0 + math.log(sharing[first[p]])
    rows = {"predictor.embed.weight": emb_rows, "joint.out.weight": out_rows,
            "joint.out.bias": out_rows, "ctc.weight": ctc_rows, "ctc.bias": ctc_rows}

    sd = dict(ck["model"])
    for n in ("predictor.embed.weight", "joint.out.weight", "joint.out.bias"):
        sd[n] = _take(sd[n], rows[n], False, V, V2)
    sd["joint.out.bias"] -= lowered
    c = Config(**{**ck["config"], "vocab": V2})
    model = Recognizer(c)
    model.load_state_dict(sd)

    out = dict(ck)
    out["config"] = c.to_dict()
    out["model"] = model.state_dict()
    out["vocab_grown_from"] = {"vocab": V, "step": int(ck.get("step", 0))}
    if "ctc" in ck:
        ctc = {"weight": _take(ck["ctc"]["weight"], ctc_rows, False, V, V2),
               "bias": _take(ck["ctc"]["bias"], ctc_rows, False, V, V2) - lowered[:V2 + 1]}
        out["ctc"] = ctc
    if "opt" in ck:
        names = [n for n, _ in model.named_parameters()] + CTC_NAMES
        state = {}
        for i, st in ck["opt"]["state"].items():
            n = names[i]
            state[i] = {k: (_take(v, rows[n], True, V, V2)
                            if n in rows and torch.is_tensor(v) and v.dim() > 0 else v)
                        for k, v in st.items()}
        out["opt"] = {"state": state, "param_groups": ck["opt"]["param_groups"]}
    return out


def same_choices(old_ck, new_ck, wav, lengths, ys):
    """Whether the widened model's joint picks the same token and duration everywhere."""
    a, b = Recognizer(Config(**old_ck["config"])), Recognizer(Config(**new_ck["config"]))
    a.load_state_dict(old_ck["model"])
    b.load_state_dict(new_ck["model"])
    a.eval()
    b.eval()
    V, V2 = a.c.vocab, b.c.vocab
    with torch.no_grad():
        la = a.joint(a.encode(wav, lengths)[0], a.joint.pred(a.predictor(ys)))
        lb = b.joint(b.encode(wav, lengths)[0], b.joint.pred(b.predictor(ys)))
    tok_a, tok_b = la[..., :V + 1].argmax(-1), lb[..., :V2 + 1].argmax(-1)
    tok_b = torch.where(tok_b == V2, torch.full_like(tok_b, V), tok_b)
    return bool((tok_a == tok_b).all() and
                (la[..., V + 1:].argmax(-1) == lb[..., V2 + 1:].argmax(-1)).all())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tokenizer", required=True, help="the wider tokenizer (tokenizer.json)")
    ap.add_argument("--old-tokenizer",
                    help="the model's tokenizer (default: tokenizer.json beside the checkpoint)")
    ap.add_argument("checkpoint")
    ap.add_argument("out")
    args = ap.parse_args()
    ck = torch.load(args.checkpoint, map_location="cpu")
    tok = Tokenizer.load(args.tokenizer)
    old_tok = Tokenizer.load(args.old_tokenizer or os.path.join(
        os.path.dirname(os.path.abspath(args.checkpoint)), "tokenizer.json"))
    try:
        out = grow_vocab(ck, old_tok, tok)
    except ValueError as e:
        sys.exit(f"{args.tokenizer}: {e}")
    g = torch.Generator().manual_seed(0)
    wav = torch.randn(2, 32000, generator=g) * 0.1
    ys = torch.randint(0, Config(**ck["config"]).vocab, (2, 12), generator=g)
    if not same_choices(ck, out, wav, torch.tensor([32000, 24000]), ys):
        sys.exit("the widened model chooses differently from the old one")
    tmp = args.out + ".tmp"
    torch.save(out, tmp)
    os.replace(tmp, args.out)
    print(f"{args.out}: {len(tok.pieces)} pieces (from {Config(**ck['config']).vocab}), "
          f"step {out.get('step')}; greedy choices unchanged")


if __name__ == "__main__":
    main()
