"""A .nemo checkpoint: a tar (plain, or gzip for old releases) holding model_config.yaml,
model_weights.ckpt (the state dict) and artifacts named "<uuid>_<name>" that the config refers
to as "nemo:<uuid>_<name>".
"""
import hashlib
import os
import re
import tarfile
import zipfile
import zlib

import numpy as np
import torch
import yaml

from errors import ConversionError
from progress import silent

CONFIG = "model_config.yaml"
WEIGHTS = "model_weights.ckpt"
_MISSING = object()
# What tarfile and gzip raise for an archive cut short or damaged inside.
_DAMAGED = (tarfile.TarError, EOFError, zlib.error, OSError)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Checkpoint:
    def __init__(self, path, progress=silent):
        self.path, self.progress = path, progress
        if not path:
            raise ConversionError("the checkpoint's name is empty; name the .nemo file")
        if os.path.isdir(path):
            raise ConversionError(f"{path} is a folder; name the .nemo file itself, not a folder it was "
                                  "unpacked into")
        try:
            self.tar = tarfile.open(path, "r:")
        except tarfile.ReadError:
            try:
                self.tar = tarfile.open(path, "r:gz")
            except (tarfile.ReadError, OSError):
                raise ConversionError(f"{path} is not a .nemo checkpoint (neither a tar nor a gzip tar)") from None
        except OSError as e:
            raise ConversionError(f"{path}: {e.strerror or e}") from None
        self.members = {}
        try:
            self.progress(f"reading {path}")  # a gzip tar is read through to list its members
            try:
                listed = self.tar.getmembers()
            except _DAMAGED as e:
                raise self._damaged(e) from None
            for m in listed:
                if m.isfile():
                    self.members[re.sub(r"^(\./)+", "", m.name)] = m
            self.config = Config(self._yaml())
        except BaseException:
            self.tar.close()
            raise

    def _damaged(self, e):
        return ConversionError(f"{self.path} is damaged or cut short ({e}); download it again")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.tar.close()

    def _member(self, name):
        m = self.members.get(name)
        if m is None:
            raise ConversionError(f"the checkpoint has no member {name}")
        return self.tar.extractfile(m)

    def _read(self, name):
        try:
            return self._member(name).read()
        except _DAMAGED as e:
            raise self._damaged(e) from None

    def _yaml(self):
        data = self._read(CONFIG)
        try:
            tree = yaml.safe_load(data)
        except yaml.YAMLError as e:
            raise ConversionError(f"{CONFIG} is not YAML ({str(e).splitlines()[0]})") from None
        if not isinstance(tree, dict):
            raise ConversionError(f"{CONFIG} is not a mapping of config keys")
        return tree

    def artifact(self, key):
        """The bytes of the artifact the config key names ("nemo:<file>" or a member's name)."""
        ref = self.config.text(key)
        name = ref[len("nemo:"):] if ref.startswith("nemo:") else ref
        if name not in self.members:
            raise ConversionError(f"{key} names {ref}, which is not a member of the checkpoint")
        return self._read(name)

    def _check_crcs(self, f):
        """torch.load reads a tensor whose bytes were damaged without a word; the zip it is
        saved as holds a CRC-32 of each."""
        if not zipfile.is_zipfile(f):
            f.seek(0)
            return  # the old pickled format carries no checksums
        try:
            with zipfile.ZipFile(f) as z:
                bad = z.testzip()
        except (zipfile.BadZipFile, *_DAMAGED):
            bad = None  # torch.load names what it cannot read
        f.seek(0)
        if bad is not None:
            raise ConversionError(f"{self.path} is damaged ({WEIGHTS}: {bad} fails its CRC-32 check); "
                                  "download it again")

    def weights(self):
        """The state dict as float32 numpy arrays, checked off as the mapping takes them."""
        f = self._member(WEIGHTS)
        self.progress(f"reading the weights of {self.path}")
        self._check_crcs(f)
        try:
            # weights_only: the state dict is unpickled without running any code it names.
            sd = torch.load(f, map_location="cpu", weights_only=True)
        except Exception as e:  # torch raises many kinds for a damaged or foreign file
            raise ConversionError(f"{WEIGHTS} cannot be read as a state dict ({str(e).splitlines()[0]})") from None
        if isinstance(sd, dict) and "state_dict" in sd and isinstance(sd["state_dict"], dict):
            sd = sd["state_dict"]
        if not isinstance(sd, dict):
            raise ConversionError(f"{WEIGHTS} does not hold a state dict")
        for key in sd:
            if not isinstance(key, str):
                raise ConversionError(f"{WEIGHTS} does not hold a state dict (it has the key {key!r}, not a name)")
        return Weights(sd)


class Config:
    """model_config.yaml, read by dotted keys; every refusal names the key."""

    def __init__(self, tree):
        self.tree = tree

    def has(self, key):
        return self.get(key, None) is not None

    def get(self, key, default=_MISSING):
        node = self.tree
        for part in key.split("."):
            if not isinstance(node, dict) or part not in node:
                if default is _MISSING:
                    raise ConversionError(f"{CONFIG} has no {key}")
                return default
            node = node[part]
        return node

    def whole(self, key, default=_MISSING):
        v = self.get(key, default)
        if isinstance(v, bool) or not isinstance(v, int):
            if isinstance(v, float) and v.is_integer():
                return int(v)
            raise ConversionError(f"{CONFIG}: {key} is {v!r}; expected a whole number")
        return v

    def size(self, key, default=_MISSING):
        """A whole number of things (layers, heads, widths): 1 or more, and within the file's
        32-bit params."""
        v = self.whole(key, default)
        if not 1 <= v <= 2**31 - 1:
            raise ConversionError(f"{CONFIG}: {key} is {v}; expected a whole number from 1 to {2**31 - 1}")
        return v

    def ff_dim(self, d_model):
        """The feed-forward width, given as encoder.ff_expansion_factor times d_model."""
        ff = self.real("encoder.ff_expansion_factor", 4) * d_model
        if ff != int(ff) or ff < 1:
            raise ConversionError(f"{CONFIG}: encoder.ff_expansion_factor does not give a whole width of 1 or more")
        return int(ff)

    def real(self, key, default=_MISSING):
        v = self.get(key, default)
        if isinstance(v, str):
            v = _number_text(v)
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise ConversionError(f"{CONFIG}: {key} is {v!r}; expected a number")
        return float(v)

    def flag(self, key, default=_MISSING):
        v = self.get(key, default)
        if not isinstance(v, bool):
            raise ConversionError(f"{CONFIG}: {key} is {v!r}; expected true or false")
        return v

    def text(self, key, default=_MISSING):
        v = self.get(key, default)
        if not isinstance(v, str):
            raise ConversionError(f"{CONFIG}: {key} is {v!r}; expected a text")
        return v

    def expect(self, key, allowed, default=_MISSING, why=""):
        """The key's value, refused unless it is one of allowed."""
        v = self.get(key, default)
        if v not in allowed:
            want = " or ".join(_show(a) for a in allowed)
            raise ConversionError(f"{CONFIG}: {key} is {_show(v)}; zelvor runs only {want}{why}")
        return v


def _number_text(s):
    """YAML leaves "1e-5" and "2**-24" as texts; configs write guards both ways."""
    m = re.fullmatch(r"\s*([0-9.]+)\s*\*\*\s*(-?[0-9.]+)\s*", s)
    try:
        return float(m.group(1)) ** float(m.group(2)) if m else float(s)
    except ValueError:
        return s


def _show(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    return repr(v) if isinstance(v, str) else str(v)


class Weights:
    """The state dict; each tensor is taken once with its expected shape, and whatever is left
    at the end is a key the mapping does not know."""

    def __init__(self, sd):
        self.sd = sd
        self.taken = set()

    def has(self, key):
        return key in self.sd

    def keys(self):
        return list(self.sd)

    def take(self, key, shape):
        if key not in self.sd:
            raise ConversionError(f"the checkpoint has no {key}; expected a tensor of shape {_shape(shape)}")
        t = self.sd[key]
        if not isinstance(t, torch.Tensor):
            raise ConversionError(f"{key} is not a tensor")
        if tuple(t.shape) != tuple(shape):
            raise ConversionError(f"{key} has shape {_shape(t.shape)}; expected {_shape(shape)}")
        if not t.is_floating_point():
            raise ConversionError(f"{key} holds {t.dtype}; expected floating-point weights")
        self.taken.add(key)
        a = t.detach().to(torch.float32).numpy()
        if not np.all(np.isfinite(a)):
            raise ConversionError(f"{key} holds a value that is not finite")
        return a

    def skip(self, key):
        self.taken.add(key)

    def finish(self, ignorable=()):
        """Refuse any key nothing took (buffers matching ignorable patterns excepted)."""
        for key, t in self.sd.items():
            if key in self.taken or any(re.fullmatch(p, key) for p in ignorable):
                continue
            shape = _shape(t.shape) if isinstance(t, torch.Tensor) else type(t).__name__
            raise ConversionError(f"the checkpoint holds {key} {shape}, which zelvor's model does not have")


def _shape(s):
    return "(" + ", ".join(str(int(d)) for d in s) + ")"
