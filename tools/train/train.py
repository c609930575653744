"""Train the recognizer on speech synthesised on the fly; resumable.

    nice -n 19 /usr/bin/python3 train.py --work work --hours 2

Checkpoints go to WORK/ckpt.pt every few minutes (and WORK/ckpt-STEP.pt every
hour); a run picks up the latest checkpoint by itself.
"""
import argparse
import math
import os
import random
import sys
import time

import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import corpus  # noqa: E402
import synth  # noqa: E402
from decode import transcribe, word_errors  # noqa: E402
from model import Config, Recognizer  # noqa: E402
from tdt_loss import packed_joint_scores, tdt_loss_from_scores  # noqa: E402
from tokenizer import Tokenizer  # noqa: E402
import zvm_import  # noqa: E402


class Batches(torch.utils.data.IterableDataset):
    """Endless batches of synthesised utterances, sorted by length within a pool."""

    def __init__(self, sentences, tok, batch, seed, two_sentence_share=0.1, fresh=0.35,
                 bank_size=4000, extra=(), extra_share=0.0, cold_start=0.0):
        self.sentences, self.tok, self.batch, self.seed = sentences, tok, batch, seed
        self.two, self.fresh, self.bank_size = two_sentence_share, fresh, bank_size
        self.extra, self.extra_share = list(extra), extra_share if extra else 0.0
        self.cold_start = cold_start

    def pick(self, rng):
        if rng.random() < self.extra_share:
            return rng.choice(self.extra)
        return rng.choice(self.sentences)

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        # the pid keeps runs started in the same second from drawing the same utterances
        rng = random.Random(self.seed + (info.id if info else 0) * 7919 + int(time.time())
                            + os.getpid() * 1000003)
        torch.set_num_threads(1)
        variants = synth.available_variants()
        bank = []  # clean utterances, reused with fresh noise and levels to spare the CPU
        while True:
            pool = []
            for _ in range(self.batch * 4):
                if len(bank) < 200 or rng.random() < self.fresh:
                    n = 2 if rng.random() < self.two else 1
                    sents = [self.pick(rng) for _ in range(n)]
                    try:
                        wav, text = synth.clean_utterance(sents, rng, variants)
                    except Exception:
                        continue
                    item = (wav.half(), text)
                    if len(bank) < self.bank_size:
                        bank.append(item)
                    else:
                        bank[rng.randrange(len(bank))] = item
                else:
                    item = rng.choice(bank)
                wav = synth.augment(item[0].float(), rng, cold_start=self.cold_start)
                pool.append((wav, self.tok.encode(item[1])))
            pool.sort(key=lambda p: p[0].shape[0])
            groups = [pool[i:i + self.batch] for i in range(0, len(pool), self.batch)]
            rng.shuffle(groups)
            for g in groups:
                yield collate(g)


def collate(items):
    L = torch.tensor([w.shape[0] for w, _ in items])
    U = torch.tensor([len(y) for _, y in items])
    wav = torch.zeros(len(items), int(L.max()))
    ys = torch.zeros(len(items), max(1, int(U.max())), dtype=torch.long)
    for i, (w, y) in enumerate(items):
        wav[i, : w.shape[0]] = w
        ys[i, : len(y)] = torch.tensor(y, dtype=torch.long)
    return wav, L, ys, U


def spec_augment(feats, T, rng=random):
    feats = feats.clone()
    B, Tm, M = feats.shape
    for b in range(B):
        for _ in range(2):
            w = rng.randint(0, 8)
            f0 = rng.randint(0, M - w)
            feats[b, :, f0:f0 + w] = 0
        t_len = int(T[b])
        for _ in range(2):
            w = rng.randint(0, max(1, min(20, t_len // 20)))
            t0 = rng.randint(0, max(0, t_len - w))
            feats[b, t0:t0 + w] = 0
    return feats


def lr_at(step, peak, warm):
    step = max(step, 1)
    return peak * min(step / warm, (warm / step) ** 0.5)


def anneal_factor(elapsed, run, anneal, floor):
    """1 until the last `anneal` seconds of a `run`, then down on a cosine to `floor`."""
    if anneal <= 0 or elapsed <= run - anneal:
        return 1.0
    t = min(1.0, (elapsed - (run - anneal)) / anneal)
    return floor + (1 - floor) * 0.5 * (1 + math.cos(math.pi * t))


def make_test_set(path, sentences, count=60, seed=123):
    if os.path.exists(path):
        return torch.load(path)
    rng = random.Random(seed)
    variants = synth.available_variants()
    items = []
    for s in sentences[:count]:
        wav, text = synth.utterance([s], rng, variants)
        items.append((wav, text))
    torch.save(items, path)
    return items


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--hours", type=float, default=2.0)
    ap.add_argument("--batch", type=int, default=12)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--warmup", type=int, default=500)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--ckpt-minutes", type=float, default=5.0)
    ap.add_argument("--eval-minutes", type=float, default=30.0)
    ap.add_argument("--fresh", type=float, default=0.12,
                    help="share of utterances synthesised anew; the rest reuse the bank with new noise")
    ap.add_argument("--init-from", metavar="ZVM",
                    help="with no checkpoint yet, start from this exported model (the shipped one "
                         "carries training over to a machine without the checkpoints)")
    ap.add_argument("--ctc-weight", type=float, default=0.3,
                    help="share of an auxiliary CTC loss on the encoder output (not exported)")
    ap.add_argument("--anneal-hours", type=float, default=0.0,
                    help="over this last part of the run, lower the learning rate on a cosine to "
                         "--anneal-floor of its schedule, so the run ends on settled weights")
    ap.add_argument("--anneal-floor", type=float, default=0.05)
    ap.add_argument("--extra-share", type=float, default=0.0,
                    help="share of sentences drawn from the other text packages (corpus.extra)")
    ap.add_argument("--cold-start", type=float, default=0.1,
                    help="share of utterances that begin at the first sound, without silence")
    ap.add_argument("--dropout", type=float,
                    help="dropout from now on (a checkpoint otherwise keeps its own)")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    os.makedirs(args.work, exist_ok=True)

    train_s, test_s = corpus.load()
    ckpt_path = os.path.join(args.work, "ckpt.pt")
    ck = torch.load(ckpt_path) if os.path.exists(ckpt_path) else None
    init = zvm_import.load_recognizer(args.init_from) if not ck and args.init_from else None
    tok_path = os.path.join(args.work, "tokenizer.json")
    if os.path.exists(tok_path):
        tok = Tokenizer.load(tok_path)
    else:
        # the same text and size give the same pieces, so a model's own size rebuilds its merges
        tok = Tokenizer.train(train_s, len(init[1].pieces) if init else Config().vocab)
        tok.save(tok_path)
    test_items = make_test_set(os.path.join(args.work, "test_set.pt"), test_s, count=40)

    cfg = Config(vocab=len(tok.pieces))
    step, seconds = 0, 0.0
    if ck:
        cfg = Config(**ck["config"])
    if args.dropout is not None:
        cfg = Config(**{**cfg.to_dict(), "dropout": args.dropout})
    model = Recognizer(cfg)
    rewarm_from = None
    if init:
        imported, itok, z = init
        if itok.pieces != tok.pieces:
            sys.exit(f"{args.init_from}: its pieces differ from {tok_path}; start without --init-from")
        cfg = Config(**{**imported.c.to_dict(), "dropout": cfg.dropout})
        model = Recognizer(cfg)
        model.load_state_dict(imported.state_dict())
        step = int(z["meta"].get("train_steps", 0))
        seconds = float(z["meta"].get("train_hours", 0)) * 3600
        rewarm_from = step  # fresh optimiser moments: warm up again
        print(f"started from {args.init_from} at step {step}", flush=True)
    # A CTC head on the encoder gives the encoder a direct alignment signal early on, which the
    # transducer loss alone is slow to provide; it is dropped at export.
    ctc_head = torch.nn.Linear(cfg.d_model, cfg.vocab + 1)
    params = list(model.parameters()) + list(ctc_head.parameters())
    opt = torch.optim.AdamW(params, lr=args.lr, weight_decay=1e-3, betas=(0.9, 0.98))
    if ck:
        model.load_state_dict(ck["model"])
        if "ctc" in ck:
            ctc_head.load_state_dict(ck["ctc"])
            opt.load_state_dict(ck["opt"])
        step, seconds = ck["step"], ck["seconds"]
        print(f"resumed at step {step} after {seconds / 3600:.2f} h", flush=True)
    nparams = sum(p.numel() for p in model.parameters())
    print(f"config {cfg.to_dict()} params {nparams}", flush=True)

    extra_s = corpus.extra(train_s + test_s) if args.extra_share > 0 else []
    if args.extra_share > 0:
        if not extra_s:
            sys.exit("--extra-share: no further sentences; apt-get install fortune-anarchism "
                     "tfortunes dict-devil wordnet-base")
        print(f"{len(extra_s)} further sentences, drawn for {args.extra_share:.0%} of utterances",
              flush=True)
    data = Batches(train_s, tok, args.batch, seed=step, fresh=args.fresh, extra=extra_s,
                   extra_share=args.extra_share, cold_start=args.cold_start)
    loader = torch.utils.data.DataLoader(data, batch_size=None, num_workers=1, prefetch_factor=4)

    def save(extra=None):
        ck = {"config": cfg.to_dict(), "model": model.state_dict(), "opt": opt.state_dict(),
              "ctc": ctc_head.state_dict(), "step": step, "seconds": seconds, "tokenizer": tok_path}
        tmp = ckpt_path + ".tmp"
        torch.save(ck, tmp)
        os.replace(tmp, ckpt_path)
        if extra:
            torch.save(ck, os.path.join(args.work, extra))

    def evaluate():
        hyps = transcribe(model, tok, [w for w, _ in test_items[:20]])
        errs = sum(word_errors(r, h)[0] for (_, r), h in zip(test_items[:20], hyps))
        words = sum(word_errors(r, h)[1] for (_, r), h in zip(test_items[:20], hyps))
        model.train()
        for (_, r), h in list(zip(test_items, hyps))[:3]:
            print(f"  ref: {r}\n  hyp: {h}", flush=True)
        return errs / max(words, 1)

    start = time.time()
    last_ckpt = last_eval = last_hour = time.time()
    model.train()
    avg = None
    for wav, L, ys, U in loader:
        t0 = time.time()
        lr = lr_at(step + 1, args.lr, args.warmup)
        if rewarm_from is not None:
            lr *= min(1.0, (step + 1 - rewarm_from) / args.warmup)
        lr *= anneal_factor(time.time() - start, args.hours * 3600, args.anneal_hours * 3600,
                            args.anneal_floor)
        for gsec in opt.param_groups:
            gsec["lr"] = lr
        feats, T = model.frontend(wav, L)
        x, T8 = model.encoder(spec_augment(feats, T), T)
        pred = model.joint.pred(model.predictor(ys))
        scores = packed_joint_scores(model.joint.combine, model.joint.enc(x), pred, ys, T8, U,
                                     cfg.vocab, len(cfg.durations))
        loss, _ = tdt_loss_from_scores(*scores, T8, U, cfg.durations)
        tdt = float(loss)
        if args.ctc_weight > 0:
            logp = F.log_softmax(ctc_head(x), -1).transpose(0, 1)
            ctc = F.ctc_loss(logp, ys, T8, U, blank=cfg.vocab, reduction="none", zero_infinity=True)
            ctc = (ctc / U.clamp_min(1).float()).mean()
            loss = (1 - args.ctc_weight) * loss + args.ctc_weight * ctc
        opt.zero_grad()
        if torch.isfinite(loss):
            loss.backward()
            gn = torch.nn.utils.clip_grad_norm_(params, 5.0)
            opt.step()
        else:
            gn = float("nan")
        step += 1
        dt = time.time() - t0
        seconds += dt
        avg = float(loss) if avg is None else 0.98 * avg + 0.02 * float(loss)
        if step % 10 == 0 or step <= 20:
            print(f"step {step} loss {float(loss):.3f} avg {avg:.3f} tdt {tdt:.3f} gn {float(gn):.2f} lr {lr:.2e} "
                  f"audio {float(L.sum()) / 16000:.1f}s step {dt:.2f}s total {seconds / 3600:.2f}h", flush=True)
        now = time.time()
        if now - last_ckpt > args.ckpt_minutes * 60:
            save()
            last_ckpt = now
        if now - last_hour > 3600:
            save(f"ckpt-{step}.pt")
            last_hour = now
        if now - last_eval > args.eval_minutes * 60:
            wer = evaluate()
            print(f"eval step {step} wer {wer * 100:.1f}%", flush=True)
            last_eval = time.time()
        if now - start > args.hours * 3600:
            break
    save()
    print(f"eval step {step} wer {evaluate() * 100:.1f}%", flush=True)


if __name__ == "__main__":
    main()
