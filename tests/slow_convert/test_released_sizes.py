"""Random checkpoints of the released recognizers' shapes (v2: 1,024 pieces, v3: 8,192) in the
training framework's layout: converted, bound, and decoded by the engine as by a float forward
of the checkpoint."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "convert"))
import torch  # noqa: E402

import harness as h  # noqa: E402
import nemo_layout as nl  # noqa: E402
from nemo_reference import Reference  # noqa: E402

torch.set_num_threads(4)
# Measured on two held-out clips: see the figures the test prints.
MIN_AGREEMENT = 0.8


class ReleasedSizes(unittest.TestCase):
    def test_v2_and_v3_shapes(self):
        with h.Folder() as d:
            clips = [h.speak(s, d, f"clip{i}") for i, s in enumerate(h.heldout_sentences(2))]
            for name, shape in (("v2", nl.PARAKEET_V2), ("v3", nl.PARAKEET_V3)):
                with self.subTest(name):
                    src, out = os.path.join(d, f"{name}.nemo"), os.path.join(d, f"{name}.zvm")
                    cfg, sd = nl.config(shape), nl.random_state(shape, seed=7)
                    nl.write_nemo(src, cfg, sd, nl.random_pieces(shape["vocab"]))
                    start = time.time()
                    h.convert_quietly([src, out])
                    took = time.time() - start
                    os.unlink(src)
                    check = subprocess.run([h.ZVMTOOL, "check", out], capture_output=True, text=True)
                    self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                    engine = h.engine_tokens(out, clips)
                    ref = Reference(cfg, sd)
                    refs = [ref.transcribe(h.samples(c)) for c in clips]
                    share, same = h.agreement(refs, engine)
                    print(f"\n{name}: {os.path.getsize(out):,} bytes, converted in {took:.0f} s; engine and "
                          f"checkpoint agree on {share * 100:.1f} % of {sum(map(len, refs))} pieces",
                          file=sys.stderr)
                    self.assertGreaterEqual(share, MIN_AGREEMENT)
                    os.unlink(out)
                    del sd, ref


if __name__ == "__main__":
    unittest.main()
