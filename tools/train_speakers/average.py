#!/usr/bin/python3
"""The mean of the weights of trainer checkpoints that started from one model, as a checkpoint
export.py reads.

    average.py work/mean/best.pt work/a/ckpt.pt work/b/ckpt.pt ...

Runs forked from one file for a few thousand steps stay close enough in weight space for their
mean to be a model, often a steadier one than each run's last checkpoint (the shipped speaker
model is such a mean; its card compares it with the runs)."""
import argparse
import os

import torch


def average(paths):
    cks = [torch.load(p, map_location="cpu") for p in paths]
    first = cks[0]
    for p, ck in zip(paths[1:], cks[1:]):
        if ck["shape"] != first["shape"] or ck["streaming"] != first["streaming"]:
            raise SystemExit(f"average.py: {p} is not the shape of {paths[0]}; only forks of one model average")
    mean = {k: (sum(ck["model"][k] for ck in cks) / len(cks) if v.is_floating_point() else v)
            for k, v in first["model"].items()}
    return dict(model=mean, shape=first["shape"], streaming=first["streaming"],
                step=max(ck["step"] for ck in cks), elapsed=max(ck["elapsed"] for ck in cks),
                averaged=[f"{os.path.basename(os.path.dirname(os.path.abspath(p)))} step {ck['step']}"
                          for p, ck in zip(paths, cks)])


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("checkpoints", nargs="+")
    a = ap.parse_args()
    ck = average(a.checkpoints)
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    torch.save(ck, a.out)
    print(f"average.py: {a.out}, the mean of {', '.join(ck['averaged'])}")
