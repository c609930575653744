"""The shipped demo model carried into the training framework's layout and back through the
converter transcribes the held-out clips with the word error rate it has itself, once its
trained blank row is zeroed as the framework's start state needs."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "convert"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "train"))
import harness as h  # noqa: E402
import nemo_layout as nl  # noqa: E402
from decode import word_errors  # noqa: E402
from zvm_writer import read_zvm  # noqa: E402

MAX_WER_DIFFERENCE = 0.5  # points


def with_blank_row_zeroed(src, dst):
    """A byte copy of a model file with row V of dec.embed set to zero."""
    raw = bytearray(open(src, "rb").read())
    count = struct.unpack_from("<I", raw, 108)[0]
    table = struct.unpack_from("<Q", raw, 120)[0]
    z = read_zvm(src)
    V, H = z["params"]["vocab"], z["params"]["pred_hidden"]
    for i in range(count):
        rec = table + 96 * i
        if raw[rec:rec + 48].split(b"\0")[0] == b"dec.embed":
            offset = struct.unpack_from("<Q", raw, rec + 64)[0]
            raw[offset + 4 * V * H:offset + 4 * (V + 1) * H] = bytes(4 * H)
    with open(dst, "wb") as f:
        f.write(raw)


def wer(pieces, sentences, tokens):
    errors = words = 0
    for s, toks in zip(sentences, tokens):
        e, n = word_errors(s, h.text_of(pieces, [t[0] for t in toks]))
        errors, words = errors + e, words + n
    return 100.0 * errors / words


class RoundTrip(unittest.TestCase):
    def test_demo_model_through_the_framework_layout(self):
        sentences = h.heldout_sentences(48)
        pieces = read_zvm(h.DEMO)["pieces"]
        with h.Folder() as d:
            clips = [h.speak(s, d, f"clip{i:02d}") for i, s in enumerate(sentences)]
            zeroed = os.path.join(d, "zeroed.zvm")
            with_blank_row_zeroed(h.DEMO, zeroed)
            base = wer(pieces, sentences, h.engine_tokens(zeroed, clips))
            shipped = wer(pieces, sentences, h.engine_tokens(h.DEMO, clips))
            for xscaling in (False, True):
                with self.subTest(xscaling=xscaling):
                    shape, sd, kinds = nl.from_zvm(h.DEMO, xscaling)
                    src, out = os.path.join(d, "demo.nemo"), os.path.join(d, "demo.zvm")
                    nl.write_nemo(src, nl.config(shape, xscaling=xscaling), sd, kinds)
                    h.convert_quietly([src, out])
                    got = wer(pieces, sentences, h.engine_tokens(out, clips))
                    print(f"\nxscaling {xscaling}: word error rate {got:.2f} % after the round trip, "
                          f"{base:.2f} % for the demo model with its blank row zeroed, {shipped:.2f} % as shipped",
                          file=sys.stderr)
                    self.assertLessEqual(abs(got - base), MAX_WER_DIFFERENCE)


if __name__ == "__main__":
    unittest.main()
