"""Writer of the .zvm model container.

Layout: a 256-byte header, 40-byte param records, 96-byte tensor records, the
vocabulary block, the metadata block, zero padding to 64 bytes, then the
tensor data, each tensor at a multiple of 64.
"""
import struct

import numpy as np

MAGIC = 0x014D565A
ALIGN = 64


def _text(s, n):
    b = s.encode("utf-8")
    if not 1 <= len(b) <= n - 1 or b"\0" in b:
        raise ValueError(f"text field {s!r} does not fit {n} bytes")
    return b + b"\0" * (n - len(b))


def quantize_rows(w):
    """Per-row int8: scale = max|row| / 127, value = round-half-even(x * 127 / max)."""
    w = np.asarray(w, dtype=np.float32)
    m = np.abs(w).max(axis=1)
    q = np.zeros(w.shape, dtype=np.int8)
    scale = np.zeros(w.shape[0], dtype=np.float32)
    ok = m >= 2.0 ** -121
    inv = np.zeros_like(m)
    inv[ok] = np.float32(127.0) / m[ok]
    q[ok] = np.clip(np.rint(w[ok] * inv[ok, None]), -127, 127).astype(np.int8)
    scale[ok] = m[ok] / np.float32(127.0)
    return q, scale


def tile_q8(q):
    """Row-major int8 (rows x cols) to the tiled layout: 16-row groups of 4-column tiles."""
    rows, cols = q.shape
    if rows % 16 or cols % 32:
        raise ValueError(f"q8 matrix {rows}x{cols} is not 16 x 32 blocked")
    return q.reshape(rows // 16, 16, cols // 4, 4).transpose(0, 2, 1, 3).reshape(-1)


def untile_q8(data, rows, cols):
    return np.asarray(data).reshape(rows // 16, cols // 4, 16, 4).transpose(0, 2, 1, 3).reshape(rows, cols)


def panels(w):
    """K x N float matrix (N a multiple of 16) to panels of 16 columns, panel stride K."""
    K, N = w.shape
    if N % 16:
        raise ValueError("panel matrices need a multiple of 16 columns")
    return np.ascontiguousarray(np.asarray(w, np.float32).reshape(K, N // 16, 16).transpose(1, 0, 2)).reshape(-1)


def conv_taps_major(w):
    """Conv1d weight [out][in][tap] -> (taps * in) x out, row = tap * in + channel."""
    w = np.asarray(w, np.float32)
    out, cin, k = w.shape
    return w.transpose(2, 1, 0).reshape(k * cin, out)


# The VAD's convolutions: name, K (3 taps x input channels), N (output channels).
VAD_CONVS = (("conv1", 387, 128), ("conv2", 384, 64), ("conv3", 192, 64), ("conv4", 192, 128))


def vad_tensors(convs, wx, wh, lstm_b, head_w, head_b):
    """The vad.* tensors in binding order, as (name, floats, rows, cols).

    convs: conv1..conv4 -> (K x N weight, rows tap-major, and N biases); wx, wh: 128 inputs x
    512 gates in the order i, f, g, o; lstm_b: both LSTM biases summed. The 2-D weights go into
    panels; the periodic Hann window and the twiddles are generated.
    """
    i = np.arange(256, dtype=np.float64)
    out = [("vad.stft.window", 0.5 - 0.5 * np.cos(2 * np.pi * i / 256), 256, 1),
           ("vad.fft.cos", np.cos(2 * np.pi * i[:128] / 256), 128, 1),
           ("vad.fft.sin", np.sin(2 * np.pi * i[:128] / 256), 128, 1)]

    def matrix(name, w, K, N):
        w = np.asarray(w, np.float32)
        if w.shape != (K, N):
            raise ValueError(f"{name}: {w.shape[0]}x{w.shape[1]} for {K}x{N}")
        out.append((name, panels(w), K, N))

    def vector(name, v, n):
        v = np.asarray(v, np.float32).reshape(-1)
        if v.shape != (n,):
            raise ValueError(f"{name}: {v.size} values for {n}")
        out.append((name, v, n, 1))

    for name, K, N in VAD_CONVS:
        w, b = convs[name]
        matrix(f"vad.{name}.w", w, K, N)
        vector(f"vad.{name}.b", b, N)
    matrix("vad.lstm.wx", wx, 128, 512)
    matrix("vad.lstm.wh", wh, 128, 512)
    vector("vad.lstm.b", lstm_b, 512)
    vector("vad.head.w", head_w, 128)
    vector("vad.head.b", head_b, 1)
    return out


def add_vad_tensors(zw, tensors):
    for name, a, rows, cols in tensors:
        zw.f32(name, a, rows=rows, cols=cols)


class ZvmWriter:
    def __init__(self, architecture, name):
        self.architecture, self.name = architecture, name
        self.params = []  # (key, kind, raw 4 bytes)
        self.tensors = []  # (name, type, dims, rows, cols, bytes)
        self.vocab = b""
        self.meta = []

    def whole(self, key, value):
        self.params.append((key, 0, struct.pack("<I", int(value))))

    def real(self, key, value):
        self.params.append((key, 2, struct.pack("<f", float(value))))

    def f32(self, name, a, rows=None, cols=None):
        a = np.asarray(a, dtype=np.float32)
        if rows is None:
            rows, cols = (a.shape[0], 1) if a.ndim == 1 else a.shape
        if not np.all(np.isfinite(a)):
            raise ValueError(f"{name}: non-finite values")
        dims = 1 if cols == 1 else 2
        if a.size != rows * cols:
            raise ValueError(f"{name}: {a.size} values for {rows}x{cols}")
        self.tensors.append((name, 0, dims, rows, cols, a.astype("<f4").tobytes()))

    def q8(self, name, w):
        w = np.asarray(w, dtype=np.float32)
        q, scale = quantize_rows(w)
        self.tensors.append((name, 1, 2, w.shape[0], w.shape[1], tile_q8(q).tobytes()))
        self.f32(name + ".scale", scale)

    def vocabulary(self, pieces, types, punctuation):
        texts = [p.encode("utf-8") for p in pieces]
        offs = [0]
        for t in texts:
            offs.append(offs[-1] + len(t))
        p = punctuation.encode("utf-8")
        self.vocab = (struct.pack("<I", len(pieces)) + struct.pack(f"<{len(offs)}I", *offs)
                      + bytes(types) + b"".join(texts) + struct.pack("<I", len(p)) + p)

    def metadata(self, key, value):
        self.meta.append((key, value))

    @classmethod
    def read(cls, path):
        """A writer holding a file's params, tensors (their bytes as stored), vocabulary and
        metadata, so that some can be replaced and the rest written back unchanged."""
        with open(path, "rb") as f:
            raw = f.read()
        magic, version = struct.unpack_from("<II", raw, 0)
        if magic != MAGIC or version != 1:
            raise ValueError(f"{path}: not a version 1 model file")
        zw = cls(raw[8:40].split(b"\0")[0].decode(), raw[40:104].split(b"\0")[0].decode())
        np_, nt = struct.unpack_from("<II", raw, 104)
        po, to, vo, vs, mo, ms, _, _ = struct.unpack_from("<QQQQQQQQ", raw, 112)
        for i in range(np_):
            o = po + 40 * i
            zw.params.append((raw[o:o + 32].split(b"\0")[0].decode(), struct.unpack_from("<I", raw, o + 32)[0],
                              raw[o + 36:o + 40]))
        for i in range(nt):
            o = to + 96 * i
            typ, dims, rows, cols, off, sz = struct.unpack_from("<IIIIQQ", raw, o + 48)
            zw.tensors.append((raw[o:o + 48].split(b"\0")[0].decode(), typ, dims, rows, cols, raw[off:off + sz]))
        zw.vocab = raw[vo:vo + vs]
        items = raw[mo:mo + ms].split(b"\0")[:-1]
        zw.meta = [(items[i].decode(), items[i + 1].decode()) for i in range(0, len(items), 2)]
        return zw

    def drop_tensors(self, prefix):
        self.tensors = [t for t in self.tensors if not t[0].startswith(prefix)]

    def drop_metadata(self, keys):
        self.meta = [(k, v) for k, v in self.meta if k not in keys]

    def write(self, path):
        np_, nt = len(self.params), len(self.tensors)
        params_off = 256
        tensors_off = params_off + 40 * np_
        vocab_off = tensors_off + 96 * nt
        meta = b"".join(k.encode() + b"\0" + v.encode() + b"\0" for k, v in self.meta)
        meta_off = vocab_off + len(self.vocab)
        data_off = -(-(meta_off + len(meta)) // ALIGN) * ALIGN
        offsets, pos = [], data_off
        for t in self.tensors:
            offsets.append(pos)
            pos = -(-(pos + len(t[5])) // ALIGN) * ALIGN
        size = offsets[-1] + len(self.tensors[-1][5])
        out = bytearray(size)
        hdr = struct.pack("<II", MAGIC, 1) + _text(self.architecture, 32) + _text(self.name, 64)
        hdr += struct.pack("<II", np_, nt)
        hdr += struct.pack("<QQQQQQQQ", params_off, tensors_off, vocab_off, len(self.vocab),
                           meta_off, len(meta), data_off, size)
        out[0:len(hdr)] = hdr
        for i, (key, kind, raw) in enumerate(self.params):
            o = params_off + 40 * i
            out[o:o + 40] = _text(key, 32) + struct.pack("<I", kind) + raw
        for i, ((name, typ, dims, rows, cols, data), off) in enumerate(zip(self.tensors, offsets)):
            o = tensors_off + 96 * i
            rec = _text(name, 48) + struct.pack("<IIIIQQ", typ, dims, rows, cols, off, len(data))
            out[o:o + 96] = rec + b"\0" * 16
            out[off:off + len(data)] = data
        out[vocab_off:vocab_off + len(self.vocab)] = self.vocab
        out[meta_off:meta_off + len(meta)] = meta
        with open(path, "wb") as f:
            f.write(out)
        return size


def read_zvm(path):
    """Params, tensors (q8 dequantized with their scales, panels unpacked), pieces, punctuation, metadata."""
    with open(path, "rb") as f:
        raw = f.read()
    magic, version = struct.unpack_from("<II", raw, 0)
    if magic != MAGIC or version != 1:
        raise ValueError(f"{path}: not a version 1 model file")
    name = raw[40:104].split(b"\0")[0].decode()
    np_, nt = struct.unpack_from("<II", raw, 104)
    po, to, vo, vs, mo, ms, do, size = struct.unpack_from("<QQQQQQQQ", raw, 112)
    params = {}
    for i in range(np_):
        o = po + 40 * i
        key = raw[o:o + 32].split(b"\0")[0].decode()
        kind = struct.unpack_from("<I", raw, o + 32)[0]
        params[key] = struct.unpack_from("<f" if kind == 2 else "<I", raw, o + 36)[0]
    recs = {}
    for i in range(nt):
        o = to + 96 * i
        tname = raw[o:o + 48].split(b"\0")[0].decode()
        typ, dims, rows, cols, off, sz = struct.unpack_from("<IIIIQQ", raw, o + 48)
        recs[tname] = (typ, rows, cols, off, sz)
    tensors = {}
    for tname, (typ, rows, cols, off, sz) in recs.items():
        if typ == 0:
            tensors[tname] = np.frombuffer(raw, "<f4", rows * cols, off).reshape(rows, cols).copy()
    for tname, (typ, rows, cols, off, sz) in recs.items():
        if typ == 1:
            q = untile_q8(np.frombuffer(raw, np.int8, rows * cols, off), rows, cols).astype(np.float32)
            tensors[tname] = q * tensors[tname + ".scale"]
    pieces, punct = [], ""
    if vs:  # a diarizer has no vocabulary
        n = struct.unpack_from("<I", raw, vo)[0]
        offs = struct.unpack_from(f"<{n + 1}I", raw, vo + 4)
        text0 = vo + 4 + 4 * (n + 1) + n
        pieces = [raw[text0 + offs[i]:text0 + offs[i + 1]].decode() for i in range(n)]
        pl = struct.unpack_from("<I", raw, text0 + offs[n])[0]
        punct = raw[text0 + offs[n] + 4:text0 + offs[n] + 4 + pl].decode()
    items = raw[mo:mo + ms].split(b"\0")[:-1]
    meta = {items[i].decode(): items[i + 1].decode() for i in range(0, len(items), 2)}
    return dict(name=name, params=params, tensors=tensors, pieces=pieces, punctuation=punct, meta=meta)


def unpanel(flat, K, N):
    return np.asarray(flat, np.float32).reshape(N // 16, K, 16).transpose(1, 0, 2).reshape(K, N)
