#!/usr/bin/python3
"""The cloud's side of the device frames, for the stand-in and its tests.

Two families of frames carry a JSON text encrypted with the device's 16-character local key
(AES-128-ECB, PKCS#7 padding):

- text family (MQTT "2.1", LAN "3.1"): version (3 chars), signature (16 lower-case hex digits),
  Base64 of the ciphertext. The signature is hex digits 8..23 of
  MD5("data=" + b64 + "||" + ("pv=" | "lpv=") + version + "||" + key).
- binary family (MQTT "2.2", LAN "3.2"/"3.3"): version (3 bytes), CRC-32 (big-endian) of the
  rest of the frame on MQTT and 0 on the LAN, sequence (4 bytes), source (4 bytes), ciphertext.

MQTT plaintexts wrap the body as {"protocol":P,"t":T,"data":BODY} (text family adds ,"s":S);
LAN plaintexts extend the body object with ,"t":T (text family ,"t":T,"s":S).

Library use: encode(...) / decode(...); FrameError carries the refusing code.
Command line: frame_codec.py vectors IN.json OUT.json -- IN is a list of requests
  {"op":"encode","channel":C,"version":V,"key":K,"body":B,"protocol":P,"serial":S,"t":T,"source":1}
  {"op":"decode","channel":C,"version":V,"key":K,"frame_hex":H}
and OUT the list of answers {"code":0,"frame_hex":H} / {"code":0,"text":T,"seq":S,"source":R}
or {"code":NEGATIVE,"error":MESSAGE}.
"""

import base64
import binascii
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

LAN = 0
MQTT = 1
HEAD_BIN = 15
HEAD_TEXT = 19
CRC_SPAN_MAX = 0xFFFF

TEXT_VERSIONS = {MQTT: ("2.1",), LAN: ("3.1",)}
BINARY_VERSIONS = {MQTT: ("2.2",), LAN: ("3.2", "3.3")}


class FrameError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def _family(channel, version):
    if channel not in (LAN, MQTT):
        raise FrameError(-1, "unknown channel %r" % channel)
    if version in TEXT_VERSIONS[channel]:
        return "text"
    if version in BINARY_VERSIONS[channel]:
        return "binary"
    raise FrameError(-1, "no family for version %r on channel %d" % (version, channel))


def _aes(key):
    raw = key.encode("ascii") if isinstance(key, str) else bytes(key)
    if len(raw) < 16:
        raise FrameError(-2, "key shorter than 16 bytes")
    return Cipher(algorithms.AES(raw[:16]), modes.ECB())


def encrypt(key, plain):
    pad = 16 - len(plain) % 16
    data = plain + bytes([pad]) * pad
    enc = _aes(key).encryptor()
    return enc.update(data) + enc.finalize()


def decrypt(key, cipher):
    """Decrypts and removes the PKCS#7 padding, which must be well-formed."""
    if len(cipher) == 0 or len(cipher) % 16:
        raise FrameError(-2, "ciphertext length %d is not a whole number of blocks" % len(cipher))
    dec = _aes(key).decryptor()
    data = dec.update(cipher) + dec.finalize()
    pad = data[-1]
    if pad < 1 or pad > 16 or data[-pad:] != bytes([pad]) * pad:
        raise FrameError(-1, "bad padding")
    return data[:-pad]


def signature(channel, version, key, b64):
    name = "pv=" if channel == MQTT else "lpv="
    key_text = key if isinstance(key, str) else bytes(key).decode("ascii")
    text = "data=" + b64 + "||" + name + version + "||" + key_text
    return hashlib.md5(text.encode("ascii")).hexdigest()[8:24]


def crc32(data):
    return binascii.crc32(data) & 0xFFFFFFFF


def plaintext(channel, family, body, protocol, serial, t):
    if channel == MQTT:
        text = '{"protocol":%d,"t":%d,"data":%s' % (protocol, t, body)
        if family == "text":
            text += ',"s":%d' % serial
        return text + "}"
    cut = body.rfind("}")
    if cut < 0:
        raise FrameError(-1, "body has no closing brace")
    tail = ',"t":%d' % t
    if family == "text":
        tail += ',"s":%d' % serial
    return body[:cut] + tail + "}"


def encode(channel, version, key, body, protocol=0, serial=0, t=0, source=1):
    """Returns the frame bytes (the text family without a NUL)."""
    family = _family(channel, version)
    plain = plaintext(channel, family, body, protocol, serial, t).encode("utf-8")
    cipher = encrypt(key, plain)
    if family == "text":
        b64 = base64.b64encode(cipher).decode("ascii")
        return (version + signature(channel, version, key, b64) + b64).encode("ascii")
    rest = struct.pack(">II", serial & 0xFFFFFFFF, source & 0xFFFFFFFF) + cipher
    crc = crc32(rest) if channel == MQTT else 0
    return version.encode("ascii") + struct.pack(">I", crc) + rest


def decode_full(channel, version, key, frame):
    """Returns (text, seq, source); seq and source are None for the text family."""
    family = _family(channel, version)
    frame = bytes(frame)
    if len(frame) <= 14:
        raise FrameError(-2, "frame too short (%d bytes)" % len(frame))
    if family == "text":
        if len(frame) < HEAD_TEXT:
            raise FrameError(-2, "text frame too short")
        end = frame.find(b"\0", HEAD_TEXT)
        b64_raw = frame[HEAD_TEXT:] if end < 0 else frame[HEAD_TEXT:end]
        try:
            b64 = b64_raw.decode("ascii")
            sign = frame[3:HEAD_TEXT].decode("ascii")
            cipher = base64.b64decode(b64, validate=True)
        except (UnicodeDecodeError, binascii.Error) as exc:
            raise FrameError(-2, "bad Base64: %s" % exc)
        if signature(channel, version, key, b64) != sign:
            raise FrameError(-1, "signature mismatch")
        return decrypt(key, cipher).decode("utf-8"), None, None
    seq, source = struct.unpack(">II", frame[7:15])
    if channel == MQTT:
        span = frame[7:]
        if len(span) > CRC_SPAN_MAX:
            raise FrameError(-2, "frame too long for its CRC")
        (crc,) = struct.unpack(">I", frame[3:7])
        if crc != crc32(span):
            raise FrameError(-939, "crc mismatch %08x %08x" % (crc, crc32(span)))
    return decrypt(key, frame[HEAD_BIN:]).decode("utf-8"), seq, source


def decode(channel, version, key, frame):
    return decode_full(channel, version, key, frame)[0]


def _answer(req):
    try:
        if req["op"] == "encode":
            frame = encode(req["channel"], req["version"], req["key"], req["body"], req.get("protocol", 0),
                           req.get("serial", 0), req.get("t", 0), req.get("source", 1))
            return {"code": 0, "frame_hex": frame.hex()}
        if req["op"] == "decode":
            text, seq, source = decode_full(req["channel"], req["version"], req["key"],
                                            bytes.fromhex(req["frame_hex"]))
            return {"code": 0, "text": text, "seq": seq, "source": source}
        return {"code": -2, "error": "unknown op"}
    except FrameError as exc:
        return {"code": exc.code, "error": str(exc)}
    except (UnicodeDecodeError, ValueError) as exc:
        return {"code": -2, "error": str(exc)}


def main(argv):
    if len(argv) != 4 or argv[1] != "vectors":
        sys.stderr.write("usage: frame_codec.py vectors IN.json OUT.json\n")
        return 2
    with open(argv[2], encoding="utf-8") as f:
        reqs = json.load(f)
    with open(argv[3], "w", encoding="utf-8") as f:
        json.dump([_answer(r) for r in reqs], f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
