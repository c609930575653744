"""A trained checkpoint to a "sortformer" .zvm, through the checkpoint converter.

The weights are laid out as the training framework's checkpoints are, so the export writes one
such checkpoint (config with the streaming values, state dict) and converts it as a released
one is converted: the same shapes checks, q8 tensors with scales, params, silence embedding.
"""
import argparse
import io
import os
import sys
import tarfile
import tempfile

import torch
import yaml

import model as M

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "convert"))
import convert  # noqa: E402


def config(net):
    s = net.shape
    sm = {"num_spks": s["n_spk"], "fc_d_model": s["d_model"], "tf_d_model": s["proj"], "high_resolution": True,
          "output_subsampling_factor": 1, "use_learnable_sil_emb": True}
    sm.update({M.STREAMING_NAMES[k]: v for k, v in net.streaming.items()})
    return {
        "sample_rate": 16000, "max_num_of_spks": s["n_spk"],
        "preprocessor": {"normalize": "NA", "window_size": 0.025, "sample_rate": 16000, "window_stride": 0.01,
                         "window": "hann", "features": s["n_mels"], "n_fft": 512, "frame_splicing": 1,
                         "dither": 0.0},
        "sortformer_modules": sm,
        "encoder": {"feat_in": s["n_mels"], "n_layers": s["n_layers"], "d_model": s["d_model"],
                    "subsampling": "feature_stacking", "subsampling_factor": s["stack"],
                    "ff_expansion_factor": s["ff_factor"], "self_attention_model": "rope",
                    "n_heads": s["n_heads"], "xscaling": False, "qkv_bias": False, "qk_norm": False,
                    "pre_block_norm": True, "attn_mode": "full"},
    }


def write_checkpoint(path, net):
    members = {"model_config.yaml": yaml.safe_dump(config(net), sort_keys=False).encode()}
    weights = io.BytesIO()
    torch.save(net.state_dict(), weights)
    members["model_weights.ckpt"] = weights.getvalue()
    with tarfile.open(path, "w:") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo("./" + name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


def load(path):
    ck = torch.load(path)
    net = M.SpeakerNet(ck["shape"], dropout=0.0, **ck["streaming"])
    net.load_state_dict(ck["model"])
    net.eval()
    return net, ck


def export(ckpt_path, out, name, notes=()):
    net, ck = load(ckpt_path)
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, name + ".nemo")
        write_checkpoint(src, net)
        args = convert.arguments([src, out, "--name", name, "--upsample-order", "frame-major"])
        zw = convert.build(args, lambda line: print(f"export: {line}", file=sys.stderr))
    # The converter named the temporary checkpoint and its digest, which tell nothing.
    zw.drop_metadata(("source", "source_sha256"))
    zw.metadata("source", "zelvor tools/train_speakers")
    zw.metadata("training_steps", str(ck["step"]))
    zw.metadata("training_hours", f"{ck['elapsed'] / 3600:.2f}")
    if ck.get("averaged"):
        zw.metadata("averaged_from", "; ".join(ck["averaged"]))
    zw.metadata("licence", "the zelvor project's own: synthetic speech of espeak-ng and flite, "
                           "text of Debian's fortunes")
    for k, v in notes:
        zw.metadata(k, v)
    tmp = out + ".partial"
    size = zw.write(tmp)
    os.replace(tmp, out)
    print(f"export: wrote {out} ({size:,} bytes)", file=sys.stderr)


if __name__ == "__main__":
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("checkpoint", help="a trainer checkpoint (work/RUN/best.pt)")
    ap.add_argument("out", help="the .zvm to write")
    ap.add_argument("--name", default="zelvor-demo-speakers")
    a = ap.parse_args()
    export(a.checkpoint, a.out, a.name)
