"""The converter on diarizer checkpoints made in the training framework's layout: the converted
file binds and the engine's speaker probabilities follow a float forward of the checkpoint; the
streaming values come from the config, else the usual ones, else the command line; what cannot
be told from the checkpoint is refused."""
import os
import subprocess
import sys
import unittest

import numpy as np
import torch

import harness as h
import nemo_layout as nl
import sortformer_layout as sl
from zvm_writer import read_zvm

torch.set_num_threads(2)

ENGINE = os.environ.get("ZELVOR_ENGINE_SPEAKERS",
                        os.path.join(nl.TOP, "build", "tests", "convert", "engine_speakers"))
# Measured on random weights over 6 s of speech: the engine's int8 products leave its
# probabilities 0.006 and 0.008 from the float forward's on average (the largest 0.08 and 0.13,
# where random weights hover near 0.5); reading the upsampler in the other order moves them by
# MEAN_WRONG_ORDER or more.
MAX_MEAN_DIFFERENCE = 0.02
MEAN_WRONG_ORDER = 0.1


def engine_probabilities(model, raw):
    run = subprocess.run([ENGINE, model, raw], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"engine_speakers failed: {run.stderr.strip()}")
    return np.array([[float(v) for v in line.split()] for line in run.stdout.splitlines()])


def convert(d, cfg, sd, *options):
    src, out = os.path.join(d, "diar.nemo"), os.path.join(d, "diar.zvm")
    nl.write_nemo(src, cfg, sd)
    run = subprocess.run([*h.CONVERT, src, out, *options], capture_output=True, text=True)
    return run, out


class DiarizerAgreesWithCheckpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = h.Folder()
        d = cls.tmp.__enter__()
        cls.clip = h.speak("Nobody knows what goes between his cold toes and his warm ears, said the"
                           " old man to his dog.", d, "clip")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.__exit__(None, None, None)

    def test_each_upsampler_order(self):
        cfg, sd = sl.config(sl.SMALL), sl.random_state(sl.SMALL)
        for order, other in (("frame-major", "channel-major"), ("channel-major", "frame-major")):
            with self.subTest(order), h.Folder() as d:
                run, out = convert(d, cfg, sd, "--upsample-order", order)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(f"the upsampler is {sl.UP_KEY}", run.stderr)
                check = subprocess.run([h.ZVMTOOL, "check", out], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                got = engine_probabilities(out, self.clip)
                want = sl.Reference(cfg, sd, order).probabilities(h.samples(self.clip)).numpy()
                wrong = sl.Reference(cfg, sd, other).probabilities(h.samples(self.clip)).numpy()
                self.assertEqual(got.shape, want.shape)
                diff, off = np.abs(got - want), np.abs(got - wrong).mean()
                print(f"\n{order}: |engine - checkpoint| {diff.mean():.4f} on average, {diff.max():.3f} at most, "
                      f"over {got.shape[0]} frames; {off:.3f} against the other order", file=sys.stderr)
                self.assertLess(diff.mean(), MAX_MEAN_DIFFERENCE)
                self.assertGreater(off, MEAN_WRONG_ORDER)


class StreamingValues(unittest.TestCase):
    def params(self, streaming, *options):
        with h.Folder() as d:
            run, out = convert(d, sl.config(sl.SMALL, streaming), sl.random_state(sl.SMALL),
                               "--upsample-order", "frame-major", *options)
            self.assertEqual(run.returncode, 0, run.stderr)
            return read_zvm(out)["params"]

    def test_config_then_usual_values_then_command_line(self):
        cases = [
            ({}, (), dict(chunk_len=188, chunk_left=1, chunk_right=1, fifo_len=0, cache_len=188,
                          update_period=188, sil_frames=3)),
            ({"chunk_len": 264, "chunk_left_context": 0, "spkcache_len": 264, "spkcache_sil_frames_per_spk": 1,
              "fifo_len": 188}, (), dict(chunk_len=264, chunk_left=0, cache_len=264, sil_frames=1, fifo_len=188,
                                         update_period=188)),
            ({"chunk_len": 264}, ("--chunk-len", "6", "--chunk-right", "7", "--weak-boost", "2"),
             dict(chunk_len=6, chunk_right=7, weak_boost=2.0)),
        ]
        for streaming, options, want in cases:
            with self.subTest(streaming=streaming, options=options):
                p = self.params(streaming, *options)
                self.assertEqual({k: p[k] for k in want}, want)
        p = self.params({})
        self.assertEqual((p["stack"], p["upsample"], p["n_spk"], p["proj_dim"]), (8, 8, 4, 32))
        self.assertAlmostEqual(p["score_threshold"], 0.25, places=6)


class RunThroughALink(unittest.TestCase):
    def test_link_on_path(self):
        """As a link a user puts on PATH would run it: the modules beside the real file are found."""
        with h.Folder() as d:
            src, out, link = os.path.join(d, "diar.nemo"), os.path.join(d, "diar.zvm"), os.path.join(d, "zconvert")
            nl.write_nemo(src, sl.config(sl.SMALL), sl.random_state(sl.SMALL))
            os.symlink(h.CONVERT[1], link)
            run = subprocess.run([sys.executable, link, "--upsample-order", "frame-major", src, out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(read_zvm(out)["params"]["n_spk"], sl.SMALL["n_spk"])


class DiarizerRefusals(unittest.TestCase):
    def test_refusals(self):
        s = sl.SMALL
        cfg, sd = sl.config(s), sl.random_state(s)
        order = ("--upsample-order", "frame-major")
        two_sils = sl.mutated(sd, "sortformer_modules.sil_mean", torch.zeros(s["d_model"]))
        cases = [
            ("upsampler order not given", cfg, sd, (), "give --upsample-order"),
            ("no upsampler", cfg, sl.mutated(sd, sl.UP_KEY, None), order, "candidates: none"),
            ("two silence embeddings", cfg, two_sils, order,
             f"candidates: {sl.SIL_KEY}, sortformer_modules.sil_mean"),
            ("no silence embedding", cfg, sl.mutated(sd, sl.SIL_KEY, None), order, "silence embedding"),
            ("low-resolution head", nl.mutated(cfg, "sortformer_modules.high_resolution", False), sd, order,
             "high_resolution is false"),
            ("normalised features", nl.mutated(cfg, "preprocessor.normalize", "per_feature"), sd, order,
             "preprocessor.normalize is 'per_feature'"),
            ("biased attention", nl.mutated(cfg, "encoder.qkv_bias", True), sd, order, "encoder.qkv_bias is true"),
            ("relative positions", nl.mutated(cfg, "encoder.self_attention_model", "rel_pos"), sd, order,
             "encoder.self_attention_model is 'rel_pos'"),
            ("unknown key", cfg, sl.mutated(sd, "encoder.layers.0.attn.q_norm.weight", torch.ones(16)), order,
             "holds encoder.layers.0.attn.q_norm.weight (16)"),
            ("cache too small", cfg, sd, order + ("--cache-len", "8"), "a speaker cache of 8 frames"),
            ("out of range", cfg, sd, order + ("--chunk-len", "0"), "--chunk-len is 0; zelvor takes 1 to 2048"),
            ("a count past its range", cfg, sd, order + ("--update-period", "123456789"),
             "--update-period is 123456789; zelvor takes 1 to 4096"),
            ("a config count past its range", nl.mutated(cfg, "sortformer_modules.spkcache_len", 1000000), sd, order,
             "sortformer_modules.spkcache_len is 1000000; zelvor takes 1 to 2048"),
            ("a recognizer's option", cfg, sd, order + ("--max-symbols", "5"),
             "is a diarizer; --max-symbols is for recognizers only"),
            # One slip from --cache-len: the value went unused as the VAD's cache folder.
            ("the VAD's cache folder", cfg, sd, order + ("--cache", "264"),
             "is a diarizer; --cache is for recognizers only"),
            ("a text for a streaming count", nl.mutated(cfg, "sortformer_modules.spkcache_len", "abc"), sd, order,
             "sortformer_modules.spkcache_len is 'abc'; expected a whole number"),
            ("a fraction for a streaming count", nl.mutated(cfg, "sortformer_modules.chunk_len", 1.5), sd, order,
             "sortformer_modules.chunk_len is 1.5; expected a whole number"),
            ("no rotary base", nl.mutated(cfg, "encoder.rope_base", 0), sd, order,
             "encoder.rope_base is 0; expected a number above 0"),
            ("no heads", nl.mutated(cfg, "encoder.n_heads", 0), sd, order,
             "encoder.n_heads is 0; expected a whole number from 1 to 2147483647"),
            ("negative width", nl.mutated(cfg, "sortformer_modules.tf_d_model", -32), sd, order,
             "sortformer_modules.tf_d_model is -32; expected"),
        ]
        for name, c, state, options, message in cases:
            with self.subTest(name), h.Folder() as d:
                run, out = convert(d, c, state, *options)
                self.assertEqual(run.returncode, 1, run.stderr)
                lines = run.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertIn(message, lines[0])
                self.assertEqual(os.listdir(d), ["diar.nemo"])


if __name__ == "__main__":
    unittest.main()
