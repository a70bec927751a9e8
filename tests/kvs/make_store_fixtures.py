#!/usr/bin/python3
"""Builds key-value store files from a model of the file format written here, independently of
the C++ engine: V2 (encrypted), V1 (plain values) and V0 (2048-byte header) stores, a backup,
damaged variants and the wrapped key file. Usage: make_store_fixtures.py OUTPUT_DIR"""
import os
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DEVICE_KEY = bytes(range(0x30, 0x40))  # the run-time key handed to kvs_init
STORE_KEY = bytes.fromhex("8f1e2d3c4b5a69788796a5b4c3d2e1f0")
HD_SIZE = 28700
V0_HD_SIZE = 2048
REC_MAX = 512
MAGIC = 0x55AA55AA
REC_FMT = "<I36sIIH2sI"
FIXED_FMT = "<IIIIIII"

assert struct.calcsize(REC_FMT) == 56
assert struct.calcsize(FIXED_FMT) + REC_MAX * 56 == HD_SIZE


def ecb(key, data, encrypt=True):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def seal(value):
    pad = 16 - len(value) % 16
    return ecb(STORE_KEY, value + bytes([pad]) * pad)


def key_file():
    return ecb(DEVICE_KEY, STORE_KEY)[::-1]


class Store:
    """The record table and value area; each change follows the engine's documented rules."""

    def __init__(self, version=2, hd_size=HD_SIZE, encrypt=True):
        self.version, self.hd_size, self.encrypt = version, hd_size, encrypt
        self.wr_count = 1  # a new store writes its header once
        self.recs = []      # dicts: valid key size start datalen crc
        self.area = bytearray()  # bytes from hd_size on

    def put(self, key, value):
        data = seal(value) if self.encrypt else value
        n = len(data)
        target = None
        old = next((i for i, r in enumerate(self.recs) if r["valid"] and r["key"] == key), None)
        if old is not None and n <= self.recs[old]["size"]:
            target = old
        if target is None:
            target = next((i for i, r in enumerate(self.recs) if r["valid"] != 1 and r["size"] >= n), None)
        if old is not None:
            self.recs[old]["valid"] = 0
        if target is None:
            size = ((n + 64) & ~3) + 4
            start = self.hd_size if not self.recs else self.recs[-1]["start"] + self.recs[-1]["size"]
            self.recs.append(dict(size=size, start=start))
            target = len(self.recs) - 1
            self.area[start - self.hd_size:] = data + bytes(size - n)
        else:
            off = self.recs[target]["start"] - self.hd_size
            self.area[off:off + n] = data
        self.recs[target].update(valid=1, key=key, datalen=n, crc=zlib.crc32(data))
        self.wr_count += 1

    def delete(self, key):
        for r in self.recs:
            if r["valid"] and r["key"] == key:
                r["valid"] = 0
                self.wr_count += 1
                return

    def header(self, magic=MAGIC, cnt=None, version=None):
        cnt = len(self.recs) if cnt is None else cnt
        max_slots = (self.hd_size - 28) // 56
        table = b""
        for r in self.recs:
            table += struct.pack(REC_FMT, r["valid"], r["key"].encode().ljust(33, b"\0").ljust(36, b"\0"),
                                 r["size"], r["start"], r["datalen"], b"\0\0", r["crc"])
        table = table.ljust(max_slots * 56, b"\0")
        body = struct.pack("<IIIIII", self.version if version is None else version, self.wr_count,
                           self.hd_size, magic, REC_MAX, cnt) + table
        crc = zlib.crc32(body[:24 + 56 * min(cnt, REC_MAX)])
        return (struct.pack("<I", crc) + body).ljust(self.hd_size, b"\0")

    def file(self, **kw):
        return self.header(**kw) + bytes(self.area)


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


V2_VALUES = [
    ("gw_bi", b'{"id":"gw1234"}\0'),
    ("gw_ai", b"activation-token"),
    ("ddi_1", b"sub one\0"),
    ("ddi_2", b"sub two\0"),
    ("ddi_3", b"x" * 15),
]
V2_LATER = [("gw_ai", bytes(range(100))), ("gw_wsm", b"state")]
OLD_VALUES = [("gw_bi", b"plain identity"), ("old_key", b"freed value"), ("gw_ai", b"plain activation")]


def old_store(version, hd_size):
    s = Store(version=version, hd_size=hd_size, encrypt=False)
    for k, v in OLD_VALUES:
        s.put(k, v)
    s.delete("old_key")
    return s


def upgraded(old):
    """The version-2 file an open makes of an older store: a version-0 header grows to 28700
    bytes (areas move behind it, the write count starts again), then every freed area is
    filled with 'X' and every value is written back encrypted."""
    s = Store(version=1, hd_size=HD_SIZE, encrypt=False)
    s.recs = [dict(r) for r in old.recs]
    s.area = bytearray(old.area)
    if old.hd_size != HD_SIZE:
        for r in s.recs:
            r["start"] += HD_SIZE - old.hd_size
        s.wr_count = 1
    else:
        s.wr_count = old.wr_count
    s.version, s.encrypt = 2, True
    for r in list(s.recs):
        off = r["start"] - HD_SIZE
        if not r["valid"]:
            s.area[off:off + r["size"]] = b"X" * r["size"]
        else:
            s.put(r["key"], bytes(s.area[off:off + r["datalen"]]))
    return s.file()


def main(out):
    os.makedirs(out, exist_ok=True)
    write(out, "vamo_enckey.db", key_file())
    write(out, "key_short.db", key_file()[:8])

    s = Store()
    for k, v in V2_VALUES:
        s.put(k, v)
    bak = s.file()
    write(out, "v2_bak.db", bak)
    for k, v in V2_LATER:
        s.put(k, v)
    good = s.file()
    write(out, "v2.db", good)

    damaged = bytearray(good)
    damaged[8] ^= 0xFF
    write(out, "v2_bad_crc.db", damaged)
    write(out, "v2_bad_magic.db", s.file(magic=0x12345678))
    write(out, "v2_cnt513.db", s.file(cnt=513))
    write(out, "v2_short.db", good[:1000])
    damaged = bytearray(good)
    damaged[s.recs[0]["start"] + 3] ^= 0x01
    write(out, "v2_bad_value_crc.db", damaged)
    write(out, "v2_version3.db", s.file(version=3))

    for version, hd_size in ((1, HD_SIZE), (0, V0_HD_SIZE)):
        old = old_store(version, hd_size)
        write(out, "v%d.db" % version, old.file())
        write(out, "v%d_upgraded.db" % version, upgraded(old))


if __name__ == "__main__":
    main(sys.argv[1])
