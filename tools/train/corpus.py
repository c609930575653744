"""English sentences from Debian's fortune files, normalised to what the model writes.

The model writes cased words with . , ? ! and apostrophes; sentences holding
anything it could not hear (digits, symbols, abbreviations) are left out rather
than rewritten, so every reference is exactly what espeak-ng says.
"""
import hashlib
import os
import re

FORTUNE_DIR = "/usr/share/games/fortunes"
FORTUNE_FILES = [
    "fortunes", "humorists", "literature", "love", "people", "pets", "science",
    "songs-poems", "wisdom", "work", "education", "food", "kids", "law",
    "medicine", "men-women", "miscellaneous", "platitudes", "politics",
    "sports", "startrek", "zippy", "goedel", "magic", "news", "riddles",
    "computers", "cookie", "definitions", "drugs", "ethnic", "linux", "translate-me",
]

ALLOWED = re.compile(r"^[A-Z][A-Za-z' ,.?!]*[.?!]$")
MIN_WORDS, MAX_WORDS = 3, 18


def _entries(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for entry in text.split("\n%\n"):
        lines = []
        for line in entry.splitlines():
            s = line.strip()
            if s.startswith("--") or s.startswith("-- ") or s.startswith("\u2014"):
                break  # attribution follows
            lines.append(s)
        yield " ".join(lines)


def _clean(s):
    s = s.replace("\u2019", "'").replace("\u2018", "'").replace("`", "'")
    s = re.sub(r"[\"\u201c\u201d()\[\]]", "", s)
    s = re.sub(r"\s*(--|\u2014|;|:)\s*", ", ", s)
    s = re.sub(r"\s+", " ", s).strip()
    s = re.sub(r"\s+([,.?!])", r"\1", s)
    s = re.sub(r",+", ",", s)
    return s


def _sentences(entry):
    entry = _clean(entry)
    for m in re.finditer(r"[^.?!]+[.?!]+", entry):
        s = m.group(0).strip()
        s = re.sub(r"([.?!])[.?!]+$", r"\1", s)
        yield s


def _acceptable(s):
    if not ALLOWED.match(s):
        return False
    words = s.split()
    if not MIN_WORDS <= len(words) <= MAX_WORDS:
        return False
    for w in words:
        core = w.strip(",.?!'")
        if not core or not re.match(r"^[A-Za-z]+('[A-Za-z]+)?$", core):
            return False
        if len(core) > 1 and core.isupper() and core not in ("OK",):
            return False  # acronyms are spelt out by the synthesiser
        if w.startswith("'") or w.rstrip(",.?!").endswith("'"):
            return False
    return True


def is_test(sentence):
    """About 3 % of distinct sentences, chosen by a digest, are held out."""
    h = hashlib.sha256(sentence.lower().encode()).digest()
    return h[0] < 8


def load(fortune_dir=FORTUNE_DIR):
    seen = set()
    out = []
    for name in FORTUNE_FILES:
        path = os.path.join(fortune_dir, name)
        if not os.path.exists(path):
            continue
        for entry in _entries(path):
            for s in _sentences(entry):
                if _acceptable(s) and s not in seen:
                    seen.add(s)
                    out.append(s)
    train = [s for s in out if not is_test(s)]
    test = [s for s in out if is_test(s)]
    return train, test


if __name__ == "__main__":
    tr, te = load()
    print(len(tr), "train", len(te), "test")
    for s in tr[:10] + te[:5]:
        print(s)
