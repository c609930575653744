"""Grow a trained recognizer without changing what it computes.

    /usr/bin/python3 grow.py --layers 8 --pred-hidden 320 work/ckpt.pt work/ckpt-grown.pt

The model is short of capacity rather than of training: clips made from training sentences
score about as badly as held-out ones. Starting a bigger model over would cost the many hours
this one has had, so it grows in place:

- New conformer layers go in between the old ones with the output weights of all four residual
  branches at zero. Each takes over the final layer norm of the layer before it, which becomes a
  plain normalisation; a normalised input passes through a plain normalisation unchanged, so
  the new layer hands on what the old one did.
- New prediction-network units read the embedding and the old units, but nothing old reads
  them, and they reach the joint through zero weights.

The grown model's outputs equal the old ones to rounding; training then fills the new capacity.
The optimiser's moments and step carry over for the old weights (zero where a tensor grew);
wholly new tensors start their moments afresh.
"""
import argparse
import os
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from model import Config, Recognizer  # noqa: E402

CTC_NAMES = ["ctc.weight", "ctc.bias"]


def insert_after(old_layers, added):
    """Old layer indices after which the new layers go, spread evenly."""
    return sorted(max(0, min(old_layers - 1, round((i + 1) * old_layers / (added + 1)) - 1))
                  for i in range(added))


def layer_sources(old_layers, new_layers):
    """For each new layer: ("old", k) or ("new", k) for a new layer following old layer k."""
    after = insert_after(old_layers, new_layers - old_layers)
    out = []
    for k in range(old_layers):
        out.append(("old", k))
        out.extend(("new", k) for a in after if a == k)
    return out


def _embed(name, old, base, H):
    """Place an old tensor into its grown shape; `base` keeps the rest."""
    if old.shape == base.shape:
        return old.clone()
    out = base.clone()
    if name == "predictor.embed.weight":
        # small new columns leave each row's largest value, and so its int8 scale, as it was
        out[:, H:] *= 0.1 * float(old.abs().max()) / max(float(out[:, H:].abs().max()), 1e-12)
        out[:, :H] = old
    elif ".lstm.weight_" in name:
        H2 = base.shape[1]
        out.view(4, H2, H2)[:, :H, :H] = old.view(4, H, H)
    elif ".lstm.bias_" in name:
        out.view(4, -1)[:, :H] = old.view(4, H)
    elif name == "joint.pred.weight":
        out[:, :H] = old
    else:
        raise ValueError(f"{name}: cannot grow {tuple(old.shape)} to {tuple(base.shape)}")
    return out


def _cut_new_to_old(name, w, H):
    """Zero what would let new units change the old ones' outputs."""
    if ".lstm.weight_" in name:
        H2 = w.shape[1]
        w.view(4, H2, H2)[:, :H, H:] = 0
    elif name == "joint.pred.weight":
        w[:, H:] = 0


def source_names(names, sources):
    """New parameter or buffer name -> old name it grows from, or None for a new tensor."""
    src = {}
    for n in names:
        if n.startswith("encoder.layers."):
            j, rest = n[len("encoder.layers."):].split(".", 1)
            kind, k = sources[int(j)]
            # a run of an old layer and the new ones after it ends on the old final norm;
            # the others in the run normalise plainly
            ends_run = sources[int(j) + 1:int(j) + 2] != [("new", k)]
            if rest.startswith("out."):
                src[n] = f"encoder.layers.{k}.{rest}" if ends_run else None
            else:
                src[n] = f"encoder.layers.{k}.{rest}" if kind == "old" else None
        else:
            src[n] = n
    return src


def grow(ck, layers, pred_hidden, seed=0):
    old_c = Config(**ck["config"])
    if layers < old_c.n_layers or pred_hidden < old_c.pred_hidden:
        raise ValueError("a model only grows: "
                         f"{old_c.n_layers} layers, prediction width {old_c.pred_hidden}")
    if pred_hidden % 32:
        raise ValueError(f"prediction width {pred_hidden} is not a multiple of 32")
    c = Config(**{**ck["config"], "n_layers": layers, "pred_hidden": pred_hidden})
    H = old_c.pred_hidden
    torch.manual_seed(seed)
    model = Recognizer(c)
    state = model.state_dict()
    sources = layer_sources(old_c.n_layers, c.n_layers)
    src = source_names(state.keys(), sources)
    old_sd = ck["model"]
    with torch.no_grad():
        for n, t in state.items():
            s = src.get(n)
            if s is not None:
                t.copy_(_embed(n, old_sd[s], t, H))
                _cut_new_to_old(n, t, H)
            elif n.startswith("encoder.layers."):
                j, rest = n[len("encoder.layers."):].split(".", 1)
                if rest in ("ff1.down.weight", "ff2.down.weight", "att.o.weight",
                            "conv.pw2.weight"):
                    t.zero_()
                elif rest == "out.weight":
                    t.fill_(1.0)
                elif rest == "out.bias":
                    t.zero_()
    model.load_state_dict(state)

    out = dict(ck)
    out["config"] = c.to_dict()
    out["model"] = model.state_dict()
    out["grown_from"] = {"n_layers": old_c.n_layers, "pred_hidden": old_c.pred_hidden,
                         "step": int(ck.get("step", 0)),
                         "new_layers": [j for j, s in enumerate(sources) if s[0] == "new"]}
    if "opt" in ck:
        out["opt"] = _grow_optimizer(ck["opt"], Recognizer(old_c), model, src, H)
    return out


def _grow_optimizer(opt, old_model, model, src, H):
    old_names = [n for n, _ in old_model.named_parameters()] + CTC_NAMES
    new_params = list(model.named_parameters())
    new_names = [n for n, _ in new_params] + CTC_NAMES
    shapes = {n: p.shape for n, p in new_params}
    old_index = {n: i for i, n in enumerate(old_names)}
    state = {}
    for i, n in enumerate(new_names):
        s = n if n in CTC_NAMES else src.get(n)
        old = opt["state"].get(old_index[s]) if s is not None else None
        if old is None:
            continue
        grown = {}
        for key, v in old.items():
            if torch.is_tensor(v) and v.dim() > 0 and n in shapes and v.shape != shapes[n]:
                grown[key] = _embed(n, v, torch.zeros(shapes[n], dtype=v.dtype), H)
            else:
                grown[key] = v.clone() if torch.is_tensor(v) else v
        state[i] = grown
    groups = [dict(opt["param_groups"][0], params=list(range(len(new_names))))]
    return {"state": state, "param_groups": groups}


def max_difference(old_ck, new_ck, wav, lengths, ys):
    """Largest relative change of the encoder and prediction projections."""
    a, b = Recognizer(Config(**old_ck["config"])), Recognizer(Config(**new_ck["config"]))
    a.load_state_dict(old_ck["model"])
    b.load_state_dict(new_ck["model"])
    a.eval()
    b.eval()
    with torch.no_grad():
        ea, _ = a.encode(wav, lengths)
        eb, _ = b.encode(wav, lengths)
        pa = a.joint.pred(a.predictor(ys))
        pb = b.joint.pred(b.predictor(ys))
    return max(float((ea - eb).abs().max() / ea.abs().max()),
               float((pa - pb).abs().max() / pa.abs().max()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--layers", type=int, required=True, help="conformer layers after growing")
    ap.add_argument("--pred-hidden", type=int, required=True,
                    help="prediction network width after growing (a multiple of 32)")
    ap.add_argument("checkpoint")
    ap.add_argument("out")
    args = ap.parse_args()
    ck = torch.load(args.checkpoint, map_location="cpu")
    try:
        out = grow(ck, args.layers, args.pred_hidden)
    except ValueError as e:
        sys.exit(f"{args.checkpoint}: {e}")
    g = torch.Generator().manual_seed(0)
    wav = torch.randn(2, 32000, generator=g) * 0.1
    ys = torch.randint(0, Config(**ck["config"]).vocab, (2, 12), generator=g)
    diff = max_difference(ck, out, wav, torch.tensor([32000, 24000]), ys)
    if diff > 1e-4:
        sys.exit(f"the grown model computes something else (relative difference {diff:.2e})")
    tmp = args.out + ".tmp"
    torch.save(out, tmp)
    os.replace(tmp, args.out)
    print(f"{args.out}: {args.layers} layers (new: {out['grown_from']['new_layers']}), "
          f"prediction width {args.pred_hidden}, step {out.get('step')}; "
          f"outputs unchanged to {diff:.1e}")


if __name__ == "__main__":
    main()
