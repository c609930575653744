"""Byte-pair pieces: word-start pieces carry "\u2581", punctuation stands alone.

Piece 0 is the unknown piece; the blank is not a piece (its id is the
vocabulary size, as the engine expects).
"""
import json
import re
from collections import Counter

WB = "\u2581"
PUNCT = [",", ".", "?", "!"]
UNK = "<unk>"
# characters before which rendered text drops a space
PUNCT_TEXT = ".,?!;:"


def _words(sentence):
    """Words and punctuation marks in order: ("w", text) or ("p", mark)."""
    for m in re.finditer(r"[A-Za-z']+|[,.?!]", sentence):
        t = m.group(0)
        yield ("p", t) if t in PUNCT else ("w", t)


class Tokenizer:
    def __init__(self, pieces, merges):
        self.pieces = pieces
        self.merges = [tuple(m) for m in merges]
        self.rank = {m: i for i, m in enumerate(self.merges)}
        self.index = {p: i for i, p in enumerate(pieces)}
        self._cache = {}

    @staticmethod
    def train(sentences, size):
        counts = Counter()
        for s in sentences:
            for kind, t in _words(s):
                if kind == "w":
                    counts[WB + t] += 1
        chars = sorted({c for w in counts for c in w} - {WB})
        pieces = [UNK] + PUNCT + [WB] + chars
        words = {w: list(w) for w in counts}
        merges = []
        while len(pieces) < size:
            pairs = Counter()
            for w, syms in words.items():
                n = counts[w]
                for a, b in zip(syms, syms[1:]):
                    pairs[(a, b)] += n
            if not pairs:
                break
            best = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))[0]
            merged = best[0] + best[1]
            merges.append(best)
            if merged not in pieces:
                pieces.append(merged)
            for w, syms in words.items():
                i, out = 0, []
                while i < len(syms):
                    if i + 1 < len(syms) and (syms[i], syms[i + 1]) == best:
                        out.append(merged)
                        i += 2
                    else:
                        out.append(syms[i])
                        i += 1
                words[w] = out
        return Tokenizer(pieces, merges)

    def _bpe(self, word):
        if word in self._cache:
            return self._cache[word]
        syms = list(word)
        while len(syms) > 1:
            best, where = None, -1
            for i, pair in enumerate(zip(syms, syms[1:])):
                r = self.rank.get(pair)
                if r is not None and (best is None or r < best):
                    best, where = r, i
            if best is None:
                break
            syms[where:where + 2] = [syms[where] + syms[where + 1]]
        self._cache[word] = syms
        return syms

    def encode(self, sentence):
        ids = []
        for kind, t in _words(sentence):
            syms = [t] if kind == "p" else self._bpe(WB + t)
            ids.extend(self.index.get(s, 0) for s in syms)
        return ids

    def decode(self, ids):
        text = "".join(self.pieces[i] if 0 <= i < len(self.pieces) else "" for i in ids)
        text = text.replace(WB, " ").strip()
        return re.sub(r" +([,.?!])", r"\1", text)

    def save(self, path):
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"pieces": self.pieces, "merges": self.merges}, f, ensure_ascii=False)

    @staticmethod
    def load(path):
        with open(path, encoding="utf-8") as f:
            d = json.load(f)
        return Tokenizer(d["pieces"], d["merges"])

    def piece_types(self):
        return [2 if p == UNK else 1 for p in self.pieces]


if __name__ == "__main__":
    import corpus
    tr, te = corpus.load()
    tok = Tokenizer.train(tr, 250)
    for s in te[:5]:
        ids = tok.encode(s)
        print(len(ids), [tok.pieces[i] for i in ids], tok.decode(ids) == s)
    bad = sum(tok.decode(tok.encode(s)) != s for s in tr + te)
    print("pieces", len(tok.pieces), "round-trip failures", bad)
