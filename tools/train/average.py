"""Average the recognizer weights of several checkpoints into one.

    /usr/bin/python3 average.py --out work/ckpt-avg.pt work/snap/ckpt-A.pt work/snap/ckpt-B.pt ...

Snapshots taken while the learning rate comes down sit around the same minimum; their mean
usually lands nearer its centre than any one of them. Runs resumed side by side from one
checkpoint stay in its basin too, and their mean has beaten either run. The output keeps the
latest checkpoint's step, time and optimiser, so training can still resume from it; buffers that
are not floating point come from it too.
"""
import argparse
import sys

import torch


def average(paths):
    cks = [torch.load(p, map_location="cpu") for p in paths]
    last = max(cks, key=lambda c: c["step"])
    for p, c in zip(paths, cks):
        if c["config"] != last["config"] or c["model"].keys() != last["model"].keys():
            sys.exit(f"{p}: not the same model as the others")
    mean = {}
    for k, v in last["model"].items():
        if v.is_floating_point():
            mean[k] = sum(c["model"][k].double() for c in cks).div(len(cks)).to(v.dtype)
        else:
            mean[k] = v.clone()
    out = dict(last)
    out["model"] = mean
    out["averaged"] = [int(c["step"]) for c in cks]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    out = average(args.checkpoints)
    torch.save(out, args.out)
    print(f"{args.out}: mean of steps {out['averaged']}")


if __name__ == "__main__":
    main()
