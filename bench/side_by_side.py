#!/usr/bin/env python3
"""Our int8 products and encoder side by side with PyTorch's, in one run on the same cores.

    taskset -c 13,14 /usr/bin/python3 bench/side_by_side.py [--build build] [--threads 2]

Needs Debian's python3-torch. It runs, in turns, for --repeats rounds:
  1. bench_kernels_peak: multiply-adds per cycle of the instruction sequences;
  2. per core (one thread), at each shape of the 0.6B encoder on a 30.72 s window: our
     matmul_q8 alone and quantize_q8 + matmul_q8 (bench_kernels_matmul), against PyTorch's fp32
     product (F.linear) and its dynamically quantised int8 product (quantize_dynamic);
  3. one 0.6B encoder window on --threads threads: ours (bench_asr_window) against the same
     encoder in PyTorch (the training model, tools/train/model.py, at the parakeet-0.6b
     preset's sizes with random weights, and its joint projection) in fp32 and dynamically
     quantised int8 (every nn.Linear), torch.set_num_threads(--threads).
Times are medians over the rounds; the ratios are taken within each round and their median
and range are printed, so drift of the machine's load shows as a wide range. The one-thread
products of both sides run pinned to one of the allowed cores (PyTorch's float product starts
threads of its own whatever torch.set_num_threads says) and are timed in processor time; the
windows run on all allowed cores, timed in wall time.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "train"))
import model as train_model  # noqa: E402

SHAPES = [  # name, rows, inner, outputs: as in bench_kernels_matmul
    ("ff_up", 384, 1024, 4096), ("ff_down", 384, 4096, 1024), ("attention", 384, 1024, 1024),
    ("pos", 767, 1024, 1024), ("conv_pw1", 384, 1024, 2048), ("sub_pw", 544, 256, 256),
]
# The sequence whose peak each build's matmul_q8 is measured against (bench_kernels_peak: its
# tile's whole block, products and the per-block conversion and fused multiply-add), and its
# bare products: the block's fused multiply-add shares the product pipes (VPDPBUSD's on Zen 4/5,
# VPMADDUBSW's and VPMADDWD's on Zen 3).
SEQUENCE = {"avx2": "vpsignb..vpaddd ymm, cvt+fma per 32",
            "avx-vnni": "vpxor+vpdpbusd ymm, cvt+fma per 32",
            "avx512-vnni": "vpxord+vpdpbusd zmm, cvt+fma per 32"}
BARE = {"avx2": "vpsignb+vpmaddubsw+vpmaddwd+vpaddd ymm", "avx-vnni": "vpdpbusd ymm (VEX)",
        "avx512-vnni": "vpdpbusd zmm"}


def run_json(cmd, preexec_fn=None):
    out = subprocess.run(cmd + ["--benchmark_format=json"], check=True, capture_output=True,
                         text=True, preexec_fn=preexec_fn).stdout
    return json.loads(out)["benchmarks"]


def peaks(build):
    """MAC per cycle of each sequence, from bench_kernels_peak's table."""
    out = subprocess.run([os.path.join(build, "bench", "bench_kernels_peak"), "5"], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"(\S.*?)\s{2,}([\d.]+)\s+([\d.]+)\s+([\d.]+)\s", line)
        if m:
            found[m.group(1)] = float(m.group(2))
    return found


def one_core():
    core = max(os.sched_getaffinity(0))
    return lambda: os.sched_setaffinity(0, {core})


def ours_products(build):
    """{(kind, backend, shape): (cpu seconds per call, MAC per cycle)} of bench_kernels_matmul."""
    bench = os.path.join(build, "bench", "bench_kernels_matmul")
    names = "|".join(s[0] for s in SHAPES)
    result = {}
    for b in run_json([bench, f"--benchmark_filter=^(matmul|linear)_q8/[^/]+/({names})/",
                       "--benchmark_min_time=0.3"], one_core()):
        kind, backend, shape = b["name"].split("/")[:3]
        result[(kind, backend, shape)] = (b["cpu_time"] * 1e-3, b.get("MAC_per_cycle", 0.0))
    return result


def cpu_time_of(fn, min_seconds=0.3):
    """Median processor time of one call, over enough calls to last min_seconds. It is the
    whole process's time: PyTorch's products may run on threads of their own even when told
    to use one."""
    fn()
    t0 = time.process_time()
    fn()
    one = max(time.process_time() - t0, 1e-6)
    calls = max(3, int(min_seconds / one))
    times = []
    for _ in range(calls):
        t0 = time.process_time()
        fn()
        times.append(time.process_time() - t0)
    return statistics.median(times)


def torch_products_here():
    torch.set_num_threads(1)
    result = {}
    with torch.inference_mode():
        for name, m, k, n in SHAPES:
            x = torch.randn(m, k)
            lin = torch.nn.Linear(k, n, bias=False)
            q = torch.ao.quantization.quantize_dynamic(torch.nn.Sequential(lin), {torch.nn.Linear},
                                                       dtype=torch.qint8)
            result["fp32/" + name] = cpu_time_of(lambda: F.linear(x, lin.weight))
            result["int8/" + name] = cpu_time_of(lambda: q(x))
    return result


def torch_products():
    """{(kind, shape): cpu seconds per call}, measured by this script in a process on one core."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--products-only"],
                         check=True, capture_output=True, text=True, preexec_fn=one_core()).stdout
    return {tuple(k.split("/")): v for k, v in json.loads(out).items()}


class Encoder06(torch.nn.Module):
    """The training model's encoder and joint projection at the parakeet-0.6b preset's sizes."""

    def __init__(self):
        super().__init__()
        c = train_model.Config(n_mels=128, n_layers=24, d_model=1024, n_heads=8, ff_dim=4096,
                               conv_kernel=9, sub_channels=256, joint_hidden=640, dropout=0.0)
        self.encoder = train_model.Encoder(c)
        self.joint = torch.nn.Linear(c.d_model, c.joint_hidden)

    def forward(self, features):
        x, _ = self.encoder(features, torch.tensor([features.shape[1]]))
        return self.joint(x)


def encoders():
    """The fp32 encoder and its dynamically quantised int8 twin."""
    torch.manual_seed(0)
    fp32 = Encoder06().eval()
    int8 = torch.ao.quantization.quantize_dynamic(fp32, {torch.nn.Linear}, dtype=torch.qint8)
    return fp32, int8


def ours_window(build, threads):
    bench = os.path.join(build, "bench", "bench_asr_window")
    b = run_json([bench, f"--threads={threads}"])[0]
    return b["encoder_s"], b["real_time"], b["x_real_time"]


def torch_window(threads, fp32, int8):
    torch.set_num_threads(threads)
    x = torch.randn(1, 3072, 128)
    times = {}
    with torch.inference_mode():
        for name, model in (("fp32", fp32), ("int8", int8)):
            model(x)
            t0 = time.perf_counter()
            model(x)
            times[name] = time.perf_counter() - t0
    return times


def spread(values):
    return f"{statistics.median(values):6.2f}x ({min(values):.2f}-{max(values):.2f})"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    p.add_argument("--threads", type=int, default=2, help="threads of the window comparison")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--no-window", action="store_true", help="products only")
    p.add_argument("--products-only", action="store_true", help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.products_only:  # the child that times PyTorch's products on one core
        print(json.dumps(torch_products_here()))
        return

    print(f"torch {torch.__version__}, quantized engine {torch.backends.quantized.engine}; "
          f"cores allowed: {sorted(os.sched_getaffinity(0))}; load average "
          f"{' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    fp32_enc, int8_enc = (None, None) if a.no_window else encoders()
    rounds = []
    for r in range(a.repeats):
        print(f"round {r + 1} of {a.repeats} ...", file=sys.stderr, flush=True)
        rnd = {"peak": peaks(a.build), "ours": ours_products(a.build), "torch": torch_products()}
        if not a.no_window:
            rnd["window"] = ours_window(a.build, a.threads)
            rnd["torch_window"] = torch_window(a.threads, fp32_enc, int8_enc)
        rounds.append(rnd)

    backends = sorted({key[1] for key in rounds[0]["ours"]})
    print("\nper core (one thread), at the 0.6B encoder's shapes; times are milliseconds of "
          "processor time")
    print(f"{'shape':<28} {'build':<12} {'matmul_q8':>9} {'MAC/cyc':>7} {'% seq':>6} {'% bare':>6} "
          f"{'+quant':>8} {'torch int8':>10} {'torch fp32':>10}   {'vs int8':<20} vs fp32")
    for name, m, k, n in SHAPES:
        for b in backends:
            if ("matmul_q8", b, name) not in rounds[0]["ours"]:
                continue
            mm = [rd["ours"][("matmul_q8", b, name)] for rd in rounds]
            lin = [rd["ours"][("linear_q8", b, name)][0] for rd in rounds]
            t8 = [rd["torch"][("int8", name)] for rd in rounds]
            t32 = [rd["torch"][("fp32", name)] for rd in rounds]
            pk = [rd["peak"].get(SEQUENCE.get(b, ""), 0.0) for rd in rounds]
            share = [x[1] / y * 100 for x, y in zip(mm, pk) if y > 0]
            bare = [rd["peak"].get(BARE.get(b, ""), 0.0) for rd in rounds]
            bare_share = [x[1] / y * 100 for x, y in zip(mm, bare) if y > 0]
            label = f"{name} {m}x{k}x{n}"
            print(f"{label:<28} {b:<12} {statistics.median(x[0] for x in mm) * 1e3:9.2f} "
                  f"{statistics.median(x[1] for x in mm):7.2f} "
                  f"{statistics.median(share) if share else 0:6.1f} "
                  f"{statistics.median(bare_share) if bare_share else 0:6.1f} "
                  f"{statistics.median(lin) * 1e3:8.2f} {statistics.median(t8) * 1e3:10.2f} "
                  f"{statistics.median(t32) * 1e3:10.2f}   "
                  f"{spread([t / o for t, o in zip(t8, lin)]):<20} "
                  f"{spread([t / o for t, o in zip(t32, lin)])}")
    print("  ratios: PyTorch's time over ours with quantization (+quant), median (range) of the "
          "rounds")
    seq = ", ".join(
        f"{s} {statistics.median(rd['peak'].get(s, 0) for rd in rounds):.2f} MAC/cycle"
        for s in sorted(set(SEQUENCE.values()) | set(BARE.values())) if s in rounds[0]["peak"])
    print(f"  peaks: {seq}")

    if a.no_window:
        return
    ours_enc = [rd["window"][0] for rd in rounds]
    t8 = [rd["torch_window"]["int8"] for rd in rounds]
    t32 = [rd["torch_window"]["fp32"] for rd in rounds]
    print(f"\none 30.72 s window of the 0.6B encoder on {a.threads} threads (seconds, wall time)")
    print(f"  ours: encoder {statistics.median(ours_enc):.3f} s, whole window "
          f"{statistics.median(rd['window'][1] for rd in rounds):.3f} s, "
          f"{statistics.median(rd['window'][2] for rd in rounds):.2f}x real time")
    for name, theirs in (("int8", t8), ("fp32", t32)):
        ratios = spread([t / o for t, o in zip(theirs, ours_enc)])
        print(f"  PyTorch {name} {statistics.median(theirs):.3f} s: ours is {ratios} faster")


if __name__ == "__main__":
    main()
