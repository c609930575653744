"""English sentences from Debian's text packages, normalised to what the model writes.

`load` gives the fortune files' sentences, split into training and held-out; the
held-out sets and every figure come from these. `extra` gives more training
sentences from other packages (more fortunes, The Devil's Dictionary, WordNet's
usage examples): the model's errors are mostly the spelling of words it has seen
seldom, and these raise how often it hears them.

The model writes cased words with . , ? ! and apostrophes; sentences holding
anything it could not hear (digits, symbols, abbreviations) are left out rather
than rewritten, so every reference is exactly what espeak-ng says.
"""
import glob
import gzip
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

EXTRA_FORTUNES = ["art", "debian", "disclaimer", "knghtbrd", "paradoxum", "perl", "pratchett",
                  "tao", "anarchism"]
TFORTUNES = "/usr/share/games/tfortunes/epigrams/en.tfortunes"
DEVIL = "/usr/share/dictd/devil.dict.dz"
WORDNET_DIR = "/usr/share/wordnet"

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


def _tfortune_entries(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for entry in re.split(r"\n---- [^\n]*\n?", text):  # "---- tags" ends an entry
        lines = []
        for line in entry.splitlines():
            said = re.split(r"\s{3,}--\s", line)[0]  # attribution at the end of a line
            if said.strip().startswith("--"):
                break
            lines.append(said.strip())
            if said != line:
                break
        yield " ".join(lines)


def _devil_entries(path):
    with gzip.open(path) as f:
        text = f.read().decode("utf-8", "replace")
    for para in re.split(r"\n\s*\n", text):
        # "ABNORMAL, adj.  Not conforming..." keeps only the definition
        para = re.sub(r"^[A-Z][A-Z' -]+,\s*[a-z.]+\s+", "", para.strip())
        yield para.replace("_", "")


def _wordnet_examples(wordnet_dir):
    for path in sorted(glob.glob(os.path.join(wordnet_dir, "data.*"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  ") or "|" not in line:
                    continue  # the licence header
                for ex in re.findall(r'"([^"]+)"', line.split("|", 1)[1]):
                    ex = ex.strip()
                    if ex:
                        ex = ex[0].upper() + ex[1:]
                        yield ex if ex[-1] in ".?!" else ex + "."


def extra(exclude=(), fortune_dir=FORTUNE_DIR):
    """Training sentences from the other text packages that are installed; none is held out
    by `is_test` and none is in `exclude` (the fortune sentences), compared by their words
    alone so that a held-out sentence punctuated differently stays out too."""
    sources = [_entries(os.path.join(fortune_dir, n)) for n in EXTRA_FORTUNES
               if os.path.exists(os.path.join(fortune_dir, n))]
    if os.path.exists(TFORTUNES):
        sources.append(_tfortune_entries(TFORTUNES))
    if os.path.exists(DEVIL):
        sources.append(_devil_entries(DEVIL))

    def words(s):
        return re.sub(r"[^a-z' ]", "", s.lower())

    seen = {words(s) for s in exclude}
    out = []

    def take(s):
        if _acceptable(s) and words(s) not in seen and not is_test(s):
            seen.add(words(s))
            out.append(s)

    for entries in sources:
        for entry in entries:
            for s in _sentences(entry):
                take(s)
    for s in _wordnet_examples(WORDNET_DIR):
        take(_clean(s))
    return out


if __name__ == "__main__":
    tr, te = load()
    print(len(tr), "train", len(te), "test", len(extra(tr + te)), "extra")
    for s in tr[:10] + te[:5]:
        print(s)
