"""The pieces of a SentencePiece model file (a serialized ModelProto), read without the library.

ModelProto field 1 is the repeated piece message: piece text (1), score (2, float), type (3,
enum, NORMAL when absent). Every other field (trainer and normalizer specs) is skipped.
"""
import struct

from errors import ConversionError

NORMAL, UNKNOWN, CONTROL, USER_DEFINED, UNUSED, BYTE = 1, 2, 3, 4, 5, 6


def _varint(data, pos):
    value = shift = 0
    while True:
        if pos >= len(data) or shift > 63:
            raise ValueError("a varint runs past the end")
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        if b < 0x80:
            return value, pos
        shift += 7


def _fields(data):
    """(field number, wire type, value) of one message; length-delimited values as bytes."""
    pos = 0
    while pos < len(data):
        key, pos = _varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(data, pos)
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 2:
            n, pos = _varint(data, pos)
            value, pos = data[pos:pos + n], pos + n
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        else:
            raise ValueError(f"wire type {wire}")
        if pos > len(data):
            raise ValueError("a field runs past the end")
        yield number, wire, value


def read_pieces(data, where="tokenizer.model"):
    """[(text, score, type)] in id order."""
    pieces = []
    try:
        for number, wire, value in _fields(data):
            if number != 1 or wire != 2:
                continue
            text, score, kind = None, 0.0, NORMAL
            for n, w, v in _fields(value):
                if n == 1 and w == 2:
                    text = v.decode("utf-8")
                elif n == 2 and w == 5:
                    score = struct.unpack("<f", v)[0]
                elif n == 3 and w == 0:
                    kind = v
            if text is None:
                raise ValueError(f"piece {len(pieces)} has no text")
            pieces.append((text, score, kind))
    except (ValueError, UnicodeDecodeError) as e:
        raise ConversionError(f"{where} is not a SentencePiece model ({e})") from None
    if not pieces:
        raise ConversionError(f"{where} is not a SentencePiece model (it holds no pieces)")
    return pieces


def _key(number, wire):
    return _encode_varint(number << 3 | wire)


def _encode_varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def _bytes_field(number, payload):
    return _key(number, 2) + _encode_varint(len(payload)) + payload


def write_model(pieces, model_type=2):
    """A ModelProto as the trainer writes it: pieces, then a TrainerSpec message (model type,
    vocabulary size, unk id 0, no bos/eos/pad) and a NormalizerSpec message.
    pieces: [(text, score, type)]."""
    out = bytearray()
    for text, score, kind in pieces:
        body = _bytes_field(1, text.encode("utf-8")) + _key(2, 5) + struct.pack("<f", score)
        if kind != NORMAL:
            body += _key(3, 0) + _encode_varint(kind)
        out += _bytes_field(1, body)
    trainer = (_key(3, 0) + _encode_varint(model_type) + _key(4, 0) + _encode_varint(len(pieces))
               + _key(40, 0) + _encode_varint(0)
               + _key(41, 0) + _encode_varint((1 << 64) - 1)  # bos_id -1, as int32 in a varint
               + _key(42, 0) + _encode_varint((1 << 64) - 1)
               + _key(43, 0) + _encode_varint((1 << 64) - 1))
    normalizer = _bytes_field(1, b"nmt_nfkc") + _key(3, 0) + _encode_varint(1)
    out += _bytes_field(2, trainer) + _bytes_field(3, normalizer)
    return bytes(out)
