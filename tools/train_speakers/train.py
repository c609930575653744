"""Trains the diarizer on synthesised conversations, through the engine's own streaming.

Checkpoints to WORK/ckpt.pt every 5 minutes and resumes from it; scores the held-out set every
`--eval-minutes` and keeps the best as WORK/best.pt, which the export takes. With `--ranks N`, N
processes each compose their own batch and their gradients are averaged before every step.
"""
import argparse
import math
import os
import random
import sys
import time

import numpy as np
import torch
import torch.distributed as dist
import torch.multiprocessing as mp

import conversation
import evaluation
import model as M


def arguments():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", default="work")
    ap.add_argument("--bank", default="work/bank-train.npz")
    ap.add_argument("--held-out", default="work/bank-test.npz")
    ap.add_argument("--hours", type=float, default=2.0, help="this run's training time")
    ap.add_argument("--anneal-hours", type=float, default=0.5, help="the run's last hours on a cosine to the floor")
    ap.add_argument("--anneal-floor", type=float, default=0.05)
    ap.add_argument("--lr", type=float, default=6e-4)
    ap.add_argument("--warmup", type=int, default=500)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--ranks", type=int, default=1, metavar="N",
                    help="processes side by side, one batch each, gradients averaged: a batch of N x --batch")
    ap.add_argument("--port", type=int, default=29533, help="local port the ranks meet on")
    ap.add_argument("--threads", type=int, default=1,
                    help="the model is small: more threads mostly wait on each other (see README)")
    ap.add_argument("--seconds", type=float, nargs=2, default=(8, 50), help="conversation lengths drawn from")
    ap.add_argument("--d-model", type=int, default=128)
    ap.add_argument("--layers", type=int, default=6)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--proj", type=int, default=64)
    ap.add_argument("--mels", type=int, default=128)
    ap.add_argument("--dropout", type=float, default=0.1)
    ap.add_argument("--eval-minutes", type=float, default=15)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--loss", choices=("arrival", "hybrid"), default="arrival",
                    help="hybrid: half arrival order, half permutation-free")
    ap.add_argument("--speaker-weights", type=float, nargs=4, default=conversation.SPEAKER_SHARES,
                    help="how often conversations have 1, 2, 3 and 4 speakers")
    ap.add_argument("--pos-weight", type=float, nargs="+", metavar="W",
                    help="weight of speech frames in the loss, one per output (default 1 each)")
    ap.add_argument("--rank-weight", type=float, default=0.0, metavar="W",
                    help="weight of the cross-entropy across outputs on one-speaker frames")
    ap.add_argument("--absent-weight", type=float, default=0.0, metavar="W",
                    help="weight of a cross-entropy on the most probable half second of each output with no speaker")
    ap.add_argument("--lead-in", type=float, default=0.0, metavar="P",
                    help="share of conversations that begin after 1 to 12 s of silence")
    ap.add_argument("--init-from", metavar="MODEL.zvm",
                    help="without a checkpoint in --work, start from a shipped model's weights")
    ap.add_argument("--grow-layers", type=int, default=0, metavar="N",
                    help="with --init-from: N more layers after the model's own, starting as identities")
    ap.add_argument("--grow-ff", type=int, default=0, metavar="FACTOR",
                    help="with --init-from: feed-forwards widened to FACTOR times d_model, the new units' "
                         "outputs starting at zero")
    return ap.parse_args()


def batch(bank, rng, n, seconds, n_spk, weights, lead_in=0.0):
    wavs, labels = [], []
    for _ in range(n):
        mix, lab, _ = conversation.compose(bank, rng, conversation.speaker_count(rng, weights), seconds=seconds,
                                           lead_in=lead_in)
        full = np.zeros((lab.shape[0], n_spk), np.float32)
        full[:, : lab.shape[1]] = lab
        wavs.append(mix)
        labels.append(full)
    return torch.tensor(np.stack(wavs)), torch.tensor(np.stack(labels))


def learning_rate(a, step, elapsed, run_start, run_hours):
    warm = min(1.0, (step + 1) / a.warmup)
    into = (elapsed - run_start) / 3600
    cosine_from = run_hours - a.anneal_hours
    if into <= cosine_from:
        return a.lr * warm
    t = min(1.0, (into - cosine_from) / max(a.anneal_hours, 1e-6))
    return a.lr * warm * (a.anneal_floor + (1 - a.anneal_floor) * 0.5 * (1 + math.cos(math.pi * t)))


def from_shipped(path, dropout, grow_layers, grow_ff):
    """The model of a .zvm (its int8 weights), with the steps and hours its metadata records."""
    net = M.from_zvm(path)
    meta = net.meta
    if grow_layers or grow_ff:
        try:
            net = M.grown(net, grow_layers, grow_ff)
        except ValueError as e:
            sys.exit(f"train.py: --grow-ff: {e}")
    for m in net.modules():
        if isinstance(m, torch.nn.Dropout):
            m.p = dropout
    return net, int(meta.get("training_steps", 0)), 3600 * float(meta.get("training_hours", 0))


class Ranks:
    """The collectives of a data-parallel run; with one rank each is a no-op."""

    def __init__(self, rank, n, port):
        self.rank, self.n = rank, n
        if n > 1:
            os.environ["MASTER_ADDR"], os.environ["MASTER_PORT"] = "127.0.0.1", str(port)
            dist.init_process_group("gloo", rank=rank, world_size=n)

    def broadcast(self, values):
        t = torch.tensor(values, dtype=torch.float64)
        if self.n > 1:
            dist.broadcast(t, 0)
        return t.tolist()

    def same_weights(self, net):
        if self.n > 1:
            for p in net.state_dict().values():
                dist.broadcast(p, 0)

    def average(self, net, loss):
        """Averages the gradients over the ranks; returns the mean loss."""
        if self.n == 1:
            return float(loss)
        grads = [p.grad for p in net.parameters() if p.grad is not None]
        flat = torch.cat([g.reshape(-1) for g in grads] + [loss.detach().reshape(1)])
        dist.all_reduce(flat)
        flat /= self.n
        at = 0
        for g in grads:
            g.copy_(flat[at: at + g.numel()].view_as(g))
            at += g.numel()
        return float(flat[-1])

    def gather(self, obj):
        if self.n == 1:
            return [obj]
        out = [None] * self.n
        dist.all_gather_object(out, obj)
        return out


def main():
    a = arguments()
    if (a.grow_layers or a.grow_ff) and not a.init_from:
        sys.exit("train.py: --grow-layers and --grow-ff grow a shipped model: give it --init-from MODEL.zvm")
    if a.ranks < 1:
        sys.exit("train.py: --ranks needs at least 1")
    if a.ranks == 1:
        train(0, a)
    else:
        mp.spawn(train, args=(a,), nprocs=a.ranks)


def train(rank, a):
    ranks = Ranks(rank, a.ranks, a.port)
    lead = rank == 0
    torch.set_num_threads(a.threads)
    os.makedirs(a.work, exist_ok=True)
    path, best_path = os.path.join(a.work, "ckpt.pt"), os.path.join(a.work, "best.pt")
    shape = dict(d_model=a.d_model, n_layers=a.layers, n_heads=a.heads, proj=a.proj, n_mels=a.mels)
    net = M.SpeakerNet(shape, dropout=a.dropout)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=0.01)
    step, elapsed, best, warm_start = 0, 0.0, float("inf"), 0
    rng = random.Random(a.seed if rank == 0 else a.seed * 1000 + rank)
    if os.path.exists(path):
        ck = torch.load(path)
        net = M.SpeakerNet(ck["shape"], dropout=a.dropout, **ck["streaming"])
        opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=0.01)
        net.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, elapsed, best = ck["step"], ck["elapsed"], ck.get("best", best)
        warm_start = ck.get("warm_start", 0)
        rngs = ck.get("rngs", [ck["rng"]])
        if rank < len(rngs):
            rng.setstate(rngs[rank])
        if lead:
            print(f"resumed at step {step}, {elapsed / 3600:.2f} h trained, best held-out DER {best:.4f}", flush=True)
    elif a.init_from:
        net, step, elapsed = from_shipped(a.init_from, a.dropout, a.grow_layers, a.grow_ff)
        opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=0.01)
        warm_start = step  # the optimiser is new: warm it up again
        if lead:
            print(f"started from {a.init_from}, {elapsed / 3600:.2f} h trained before", flush=True)
    pos_weight = None
    if a.pos_weight:
        if len(a.pos_weight) != net.shape["n_spk"]:
            sys.exit(f"train.py: --pos-weight needs {net.shape['n_spk']} values, one per output")
        pos_weight = torch.tensor(a.pos_weight)
    ranks.same_weights(net)
    bank = conversation.Bank(a.bank)
    held = evaluation.HeldOut(a.held_out, count=40, seed=5) if lead else None
    run_start, t0, last_save, last_eval = elapsed, time.time(), time.time(), time.time()
    losses = []

    def save(to):
        ranks.same_weights(net)  # rounding may have parted them
        rngs = ranks.gather(rng.getstate())  # every rank takes part
        if not lead:
            return
        tmp = to + ".tmp"
        torch.save(dict(model=net.state_dict(), opt=opt.state_dict(), step=step, elapsed=elapsed, best=best,
                        rng=rng.getstate(), rngs=rngs, warm_start=warm_start, shape=net.shape,
                        streaming=net.streaming, args=vars(a)), tmp)
        os.replace(tmp, to)

    while True:
        # the first rank's clock and draws rule, so that all take the same steps on batches of one length
        seconds = rng.uniform(*a.seconds) if lead else 0.0
        lr = learning_rate(a, step - warm_start, elapsed, run_start, a.hours)
        more, seconds, lr = ranks.broadcast([elapsed - run_start < a.hours * 3600, seconds, lr])
        if not more:
            break
        net.train()
        wav, lab = batch(bank, rng, a.batch, seconds, net.shape["n_spk"], a.speaker_weights, a.lead_in)
        for g in opt.param_groups:
            g["lr"] = lr
        logits = net.forward_stream(wav)
        if a.loss == "hybrid":
            loss = M.hybrid_loss(logits, lab, pos_weight=pos_weight)
        else:
            loss = M.arrival_loss(logits, lab, pos_weight=pos_weight)
        if a.rank_weight:
            loss = loss + a.rank_weight * M.speaker_rank_loss(logits, lab)
        if a.absent_weight:
            loss = loss + a.absent_weight * M.absent_loss(logits, lab)
        opt.zero_grad()
        loss.backward()
        losses.append(ranks.average(net, loss))
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        step += 1
        now = time.time()
        elapsed += now - t0
        t0 = now
        if lead and step % 20 == 0:
            print(f"step {step} {elapsed / 3600:.2f} h loss {np.mean(losses):.4f} lr {opt.param_groups[0]['lr']:.2e}",
                  flush=True)
            losses = []
        scoring, saving = ranks.broadcast([now - last_eval > a.eval_minutes * 60
                                           or elapsed - run_start >= a.hours * 3600, now - last_save > 300])
        if scoring:
            better = 0
            if lead:
                r = held.score(net)
                print(f"held-out at step {step}: DER {r['der']:.4f}, right count {r['count']:.3f}", flush=True)
                better = r["der"] < best
                best = min(best, r["der"])
            if ranks.broadcast([better])[0]:
                save(best_path)
            last_eval = t0 = time.time()
        if saving:
            save(path)
            last_save = t0 = time.time()
    save(path)


if __name__ == "__main__":
    main()
