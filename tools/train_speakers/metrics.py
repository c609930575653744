"""Scores of who-spoke-when against reference labels, under the best one-to-one mapping of
hypothesis speakers to reference speakers."""
import itertools

import numpy as np


def best_mapping(score):
    """score[r][h]: agreement of reference r with hypothesis h; returns {h: r} maximising the
    total (exhaustive: at most a handful of speakers on either side)."""
    R, H = score.shape
    best, best_map = -1.0, {}
    if R >= H:
        for rs in itertools.permutations(range(R), H):
            total = sum(score[r, h] for h, r in enumerate(rs))
            if total > best:
                best, best_map = total, {h: r for h, r in enumerate(rs)}
    else:
        for hs in itertools.permutations(range(H), R):
            total = sum(score[r, h] for r, h in enumerate(hs))
            if total > best:
                best, best_map = total, {h: r for r, h in enumerate(hs)}
    return best_map


def der(hyp, ref):
    """Diarization error rate of frame decisions hyp (frames x H, bool) against ref (frames x R,
    bool): missed, false and confused speaker time over the reference's speaker time, no collar.
    Returns (rate, reference speaker-frames)."""
    n = min(len(hyp), len(ref))
    hyp, ref = hyp[:n].astype(bool), ref[:n].astype(bool)
    overlap = ref.T.astype(np.int64) @ hyp.astype(np.int64)  # R x H frames both active
    m = best_mapping(overlap)
    n_ref, n_hyp = ref.sum(1), hyp.sum(1)
    correct = np.zeros(n, np.int64)
    for h, r in m.items():
        correct += ref[:, r] & hyp[:, h]
    errors = np.maximum(n_ref, n_hyp) - correct
    total = int(n_ref.sum())
    return (float(errors.sum()) / total if total else 0.0), total


def speakers_heard(hyp, min_frames=50):
    """Hypothesis speakers active for at least min_frames frames (half a second at 10 ms)."""
    return int((hyp.sum(0) >= min_frames).sum())


def word_attribution(words, ref_words):
    """Share of the recognised words aligned to a spoken word that carry that word's speaker.
    words, ref_words: lists of (word, speaker). Words are aligned by edit distance on their
    lower-case letters (a misrecognised word still counts, a missed or an extra one does not:
    those are the recogniser's errors); the speaker labels are mapped one-to-one to maximise
    agreement. Returns (share, aligned pairs)."""
    norm = lambda w: "".join(ch for ch in w.lower() if ch.isalnum() or ch == "'")
    a, b = [norm(w) for w, _ in words], [norm(w) for w, _ in ref_words]
    pairs = align(a, b)
    if not pairs:
        return 0.0, 0
    hs = sorted({words[i][1] for i, _ in pairs} | {0})
    rs = sorted({s for _, s in ref_words} | {0})
    score = np.zeros((max(rs) + 1, max(hs) + 1))
    for i, j in pairs:
        score[ref_words[j][1], words[i][1]] += 1
    m = best_mapping(score)
    right = sum(1 for i, j in pairs if m.get(words[i][1]) == ref_words[j][1])
    return right / len(pairs), len(pairs)


def align(a, b):
    """Index pairs (i, j) of a and b matched by a minimum edit-distance alignment (substitutions
    count as matches: a misspelt word still carries its speaker)."""
    n, m = len(a), len(b)
    cost = np.zeros((n + 1, m + 1), np.int32)
    cost[:, 0] = np.arange(n + 1)
    cost[0, :] = np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i, j] = min(cost[i - 1, j] + 1, cost[i, j - 1] + 1,
                             cost[i - 1, j - 1] + (a[i - 1] != b[j - 1]))
    pairs, i, j = [], n, m
    while i > 0 and j > 0:
        if cost[i, j] == cost[i - 1, j - 1] + (a[i - 1] != b[j - 1]):
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif cost[i, j] == cost[i - 1, j] + 1:
            i -= 1
        else:
            j -= 1
    return pairs[::-1]
