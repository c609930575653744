"""A Sortformer speaker diarizer checkpoint as a "sortformer" model."""
from errors import ConversionError

# (option, param, kind, the training framework's name in sortformer_modules, its default)
STREAMING = (
    ("chunk-len", "chunk_len", int, "chunk_len", 188),
    ("chunk-left", "chunk_left", int, "chunk_left_context", 1),
    ("chunk-right", "chunk_right", int, "chunk_right_context", 1),
    ("fifo-len", "fifo_len", int, "fifo_len", 0),
    ("cache-len", "cache_len", int, "spkcache_len", 188),
    ("update-period", "update_period", int, "spkcache_update_period", 188),
    ("sil-frames", "sil_frames", int, "spkcache_sil_frames_per_spk", 3),
    ("score-threshold", "score_threshold", float, "pred_score_threshold", 0.25),
    ("boost-latest", "boost_latest", float, "scores_boost_latest", 0.05),
    ("strong-boost", "strong_boost", float, "strong_boost_rate", 0.75),
    ("weak-boost", "weak_boost", float, "weak_boost_rate", 1.5),
    ("min-pos-scores", "min_pos_scores", float, "min_pos_scores_rate", 0.5),
)


def is_diarizer(cfg):
    return cfg.has("sortformer_modules")


def add_streaming_options(ap):
    g = ap.add_argument_group("diarizer streaming (default: the checkpoint's config, else the usual values)")
    for option, param, kind, _, default in STREAMING:
        g.add_argument("--" + option, dest=param, type=kind, metavar="N" if kind is int else "X",
                       help=f"(usual {default})")


def convert(ckpt, zw, args):
    raise ConversionError("converting a Sortformer diarizer is not built yet")
