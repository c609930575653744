"""Float reference of the engine's greedy token-and-duration search."""
import torch


@torch.no_grad()
def greedy(model, enc, T8):
    """enc (T8max, J) already projected; returns [(piece, frame, duration)]."""
    c = model.c
    V = c.vocab
    durs = c.durations
    pred_net, joint = model.predictor, model.joint
    state = None
    h, state = pred_net.step(V, state)
    pred = joint.pred(h)
    tokens = []
    f, g, e = 0, -1, 0
    while True:
        logits = joint.combine(enc[f], pred)
        k = int(torch.argmax(logits[: V + 1]))
        w = int(torch.argmax(logits[V + 1: V + 1 + len(durs)]))
        d = durs[w]
        if k == V:
            n = f + (d if d > 0 else 1)
            if n < T8:
                f = n
                continue
            break
        tokens.append((k, f, d))
        h, state = pred_net.step(k, state)
        pred = joint.pred(h)
        e = e + 1 if g == f else 1
        n = f + d
        if d == 0 and e >= c.max_symbols:
            n = f + 1
        if n >= T8:
            break
        g, f = f, n
    return tokens


@torch.no_grad()
def transcribe(model, tok, wavs):
    """List of 1-D float tensors -> list of texts (one utterance at a time)."""
    model.eval()
    out = []
    for w in wavs:
        enc, T8 = model.encode(w[None], torch.tensor([w.shape[0]]))
        toks = greedy(model, enc[0], int(T8[0])) if int(T8[0]) > 0 else []
        out.append(tok.decode([t[0] for t in toks]))
    return out


def word_errors(ref, hyp):
    """Edit distance over words (lower case, punctuation stripped), and the reference length."""
    import re
    norm = lambda s: [w for w in re.sub(r"[^a-z' ]", " ", s.lower()).split() if w.strip("'")]
    r = norm(ref)
    return edit_distance(r, norm(hyp)), len(r)


def edit_distance(a, b):
    """Insertions, deletions and substitutions that turn sequence a into b."""
    d = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(b) + 1):
            cur = d[j]
            d[j] = min(d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] != b[j - 1]))
            prev = cur
    return d[len(b)]
