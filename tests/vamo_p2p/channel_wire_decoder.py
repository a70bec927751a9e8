#!/usr/bin/python3
"""Decodes captured data-channel datagrams on its own, from the wire format alone.

Input file: the 16-byte session key in hex on the first line, then one datagram in hex per line.
Each datagram is KCP segments (24-byte little-endian headers) followed by an HMAC-SHA1 tag of
everything before it, keyed with the session key. Each data segment (command 81) is one message:
a 16-byte IV, then AES-128-CBC of the chunk padded with n bytes of value n.
Output file (JSON): tag results, message lengths in sequence order, the IVs' uniqueness, the
padding lengths and the reassembled plaintext in hex.
"""
import hashlib
import hmac
import json
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HEADER = struct.Struct("<IBBHIIII")
TAG_LEN = 20
CMD_PUSH = 81


def main(src, dst):
    with open(src) as f:
        lines = [line.strip() for line in f if line.strip()]
    key = bytes.fromhex(lines[0])
    result = {"datagrams": 0, "bad_tags": 0, "messages": {}, "ivs": set(), "pads": {}}
    chunks = {}
    for line in lines[1:]:
        dgram = bytes.fromhex(line)
        result["datagrams"] += 1
        body, tag = dgram[:-TAG_LEN], dgram[-TAG_LEN:]
        if not hmac.compare_digest(hmac.new(key, body, hashlib.sha1).digest(), tag):
            result["bad_tags"] += 1
            continue
        off = 0
        while off + HEADER.size <= len(body):
            conv, cmd, frg, wnd, ts, sn, una, length = HEADER.unpack_from(body, off)
            off += HEADER.size
            payload = body[off:off + length]
            off += length
            if cmd != CMD_PUSH or sn in chunks:
                continue
            iv, ct = payload[:16], payload[16:]
            dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
            padded = dec.update(ct) + dec.finalize()
            pad = padded[-1]
            assert 1 <= pad <= 16 and padded[-pad:] == bytes([pad]) * pad, "bad padding"
            chunks[sn] = padded[:-pad]
            result["messages"][sn] = len(payload)
            result["pads"][sn] = pad
            result["ivs"].add(iv)
    order = sorted(chunks)
    out = {
        "datagrams": result["datagrams"],
        "bad_tags": result["bad_tags"],
        "message_lengths": [result["messages"][sn] for sn in order],
        "pads": [result["pads"][sn] for sn in order],
        "unique_ivs": len(result["ivs"]),
        "plaintext": b"".join(chunks[sn] for sn in order).hex(),
    }
    with open(dst, "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
