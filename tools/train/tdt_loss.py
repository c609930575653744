"""Token-and-duration transducer loss: the forward algorithm in log space.

alpha[t, u]: log probability of having emitted u tokens with the next step at
frame t.  A token with duration d moves (t, u) -> (t + d, u + 1), d may be 0;
a blank moves (t, u) -> (t + d, u) with d >= 1.  The sequence ends with a
blank that lands exactly on frame T.  Tokens of duration 0 chain within a
frame; that chain is solved for a whole row at once with a cumulative
log-sum-exp.
"""
import torch
import torch.nn.functional as F


def tdt_loss(logits, ys, T, U, durations, blank):
    """logits (B, Tm, Um+1, V+1+ND); ys (B, Um); T, U (B,) -> mean loss per token."""
    B, Tm, U1, _ = logits.shape
    ND = len(durations)
    ys_pad = F.pad(ys, (0, 1), value=0)  # label for position u (unused at u = U)
    scores = split_scores(logits, ys_pad[:, None, :].expand(B, Tm, U1), blank, ND)
    return tdt_loss_from_scores(*scores, T, U, durations)


def split_scores(logits, labels, blank, nd):
    """logits (..., V+1+ND) and the next label at each position (...) -> log probabilities of
    the blank (...), of the label (...) and of each duration (..., ND)."""
    lp_tok = F.log_softmax(logits[..., : blank + 1], dim=-1)
    lp_label = lp_tok.gather(-1, labels[..., None])[..., 0]
    lp_dur = F.log_softmax(logits[..., blank + 1: blank + 1 + nd], dim=-1)
    return lp_tok[..., blank], lp_label, lp_dur


def packed_joint_scores(combine, enc, pred, ys, T, U, blank, nd):
    """The joint's log probabilities that the loss reads, computed only where t < T and
    u <= U: padding is about half a batch's (t, u) grid, and the joint's output layer is the
    costliest part of a step once the vocabulary is large.

    combine: the joint's (enc rows, pred rows) -> logits; enc (B, Tm, J) and pred (B, U1, J)
    already projected -> lp_blank, lp_label (B, Tm, U1) and lp_dur (B, Tm, U1, ND); zero outside."""
    B, Tm, _ = enc.shape
    U1 = pred.shape[1]
    t_idx = torch.arange(Tm, device=enc.device)
    u_idx = torch.arange(U1, device=enc.device)
    valid = (t_idx[None, :, None] < T[:, None, None]) & (u_idx[None, None, :] <= U[:, None, None])
    b, t, u = valid.nonzero(as_tuple=True)
    ys_pad = F.pad(ys, (0, 1), value=0)
    scores = split_scores(combine(enc[b, t], pred[b, u]), ys_pad[b, u], blank, nd)

    def grid(v):
        g = enc.new_zeros((B, Tm, U1) + v.shape[1:])
        g[b, t, u] = v
        return g
    return tuple(grid(s) for s in scores)


def tdt_loss_from_scores(lp_blank, lp_label, lp_dur, T, U, durations):
    """lp_blank, lp_label (B, Tm, U1): log probabilities of the blank and of the next label;
    lp_dur (B, Tm, U1, ND) -> mean loss per token, and each utterance's negative log-likelihood."""
    B, Tm, U1 = lp_blank.shape
    dev = lp_blank.device
    u_idx = torch.arange(U1, device=dev)
    lp_label = lp_label.masked_fill(u_idx[None, None, :] >= U[:, None, None], float("-inf"))

    neg = torch.full((B, U1), float("-inf"), device=dev)
    # emit[t][:, u] = log prob of leaving (t, u) with a token, by duration; blank likewise
    tok_move = lp_label[..., None] + lp_dur  # B T U1 ND
    blank_move = lp_blank[..., None] + lp_dur
    # per-frame views, unbound once so the backward pass does not rebuild whole tensors
    tok_t = tok_move.permute(1, 3, 0, 2).unbind(0)  # Tm x (ND, B, U1)
    blank_t = blank_move.permute(1, 3, 0, 2).unbind(0)
    alphas = []
    for t in range(Tm):
        terms = [neg]
        if t == 0:
            init = neg.clone()
            init[:, 0] = 0.0
            terms.append(init)
        for k, d in enumerate(durations):
            if d == 0 or t - d < 0:
                continue
            a = alphas[t - d]
            terms.append(a + blank_t[t - d][k])
            terms.append(F.pad((a + tok_t[t - d][k])[:, :-1], (1, 0), value=float("-inf")))
        b = torch.logsumexp(torch.stack(terms), 0)  # arrivals from earlier frames
        if 0 in durations:
            c = tok_t[t][durations.index(0)]  # stay in frame t, u -> u + 1
            csum = torch.cat([torch.zeros(B, 1, device=dev),
                              torch.cumsum(c[:, :-1].clamp_min(-1e4), 1)], 1)
            a = csum + torch.logcumsumexp(b - csum, 1)
        else:
            a = b
        alphas.append(a)
    A = torch.stack(alphas, 1)  # B T U1
    finals = []
    bi = torch.arange(B, device=dev)
    for k, d in enumerate(durations):
        if d == 0:
            continue
        t0 = T - d
        ok = t0 >= 0
        t0c = t0.clamp_min(0)
        v = A[bi, t0c, U] + blank_move[bi, t0c, U, k]
        finals.append(torch.where(ok, v, torch.full_like(v, float("-inf"))))
    ll = torch.logsumexp(torch.stack(finals), 0)
    return -(ll / U.clamp_min(1).float()).mean(), -ll


def brute_force_nll(logits, ys, durs, V):
    """Negative log-likelihood of one utterance (batch of 1, all frames and tokens) by
    enumerating every path; only for tiny cases, to check tdt_loss."""
    _, T, U1, _ = logits.shape
    U = U1 - 1
    lt = F.log_softmax(logits[..., :V + 1].double(), -1)
    ld = F.log_softmax(logits[..., V + 1:].double(), -1)

    # a path must end with a blank landing on T: token-final arrivals at T do not count
    def paths(t, u, last_blank):
        if t >= T:
            if t == T and u == U and last_blank:
                yield 0.0
            return
        for k, d in enumerate(durs):
            if u < U:
                for p in paths(t + d, u + 1, False):
                    yield p + float(lt[0, t, u, ys[0, u]] + ld[0, t, u, k])
            if d >= 1:
                for p in paths(t + d, u, True):
                    yield p + float(lt[0, t, u, V] + ld[0, t, u, k])
    return -float(torch.logsumexp(torch.tensor(list(paths(0, 0, False))), 0))


if __name__ == "__main__":
    torch.manual_seed(0)
    durs = [0, 1, 2]
    V = 3
    T, U = 3, 2
    logits = torch.randn(1, T, U + 1, V + 1 + len(durs), dtype=torch.float64)
    ys = torch.tensor([[1, 2]])
    loss, nll = tdt_loss(logits.float(), ys, torch.tensor([T]), torch.tensor([U]), durs, V)
    print("forward", float(nll[0]), "brute force", brute_force_nll(logits, ys, durs, V))
