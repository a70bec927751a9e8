#!/usr/bin/env python3
"""Rebuilds an Annex-B stream from an rtpdump of H.264 (RFC 6184) or H.265 (RFC 7798) packets,
written apart from the packers it checks, and compares its NAL units with the original stream's.

usage: rtp_depack.py h264|h265 DUMP REBUILT ORIGINAL
Checks on the way: RTP version 2, the codec's payload type, SSRC 10, consecutive sequence
numbers, one timestamp for all fragments of a NAL unit, and the marker bit on exactly the
packets that end a NAL unit. Prints "nal units equal: N" and exits 0, or says what differs."""
import re
import struct
import sys

PT = {"h264": 96, "h265": 95}
SSRC = 10


def read_dump(path):
    data = open(path, "rb").read()
    if not data.startswith(b"#!rtpplay1.0 "):
        raise SystemExit("not an rtpdump")
    pos = data.index(b"\n") + 1 + 16
    packets = []
    while pos < len(data):
        rec_len, plen, _ms = struct.unpack_from(">HHI", data, pos)
        if rec_len != plen + 8 or pos + rec_len > len(data):
            raise SystemExit("bad record at %d" % pos)
        packets.append(data[pos + 8:pos + rec_len])
        pos += rec_len
    return packets


def fu_parts(codec, payload):
    """(is_fragment, start, end, rebuilt NAL header, data) of one payload."""
    if codec == "h264":
        if payload[0] & 0x1F == 28:
            fu = payload[1]
            header = bytes([(payload[0] & 0xE0) | (fu & 0x1F)])
            return True, bool(fu & 0x80), bool(fu & 0x40), header, payload[2:]
        if 1 <= payload[0] & 0x1F <= 23:
            return False, True, True, b"", payload
        raise SystemExit("h264 payload type %d unexpected" % (payload[0] & 0x1F))
    if (payload[0] >> 1) & 0x3F == 49:
        fu = payload[2]
        header = bytes([(payload[0] & 0x81) | ((fu & 0x3F) << 1), payload[1]])
        return True, bool(fu & 0x80), bool(fu & 0x40), header, payload[3:]
    if (payload[0] >> 1) & 0x3F in (48, 50):
        raise SystemExit("aggregation / PACI packets unexpected")
    return False, True, True, b"", payload


def depacketize(codec, packets):
    nals, current, current_ts, last_seq, fragments = [], None, None, None, 0
    for i, p in enumerate(packets):
        if len(p) < 13 or p[0] != 0x80:
            raise SystemExit("packet %d: not a plain version-2 header" % i)
        marker, pt = p[1] >> 7, p[1] & 0x7F
        seq, ts, ssrc = struct.unpack_from(">HII", p, 2)
        if pt != PT[codec] or ssrc != SSRC:
            raise SystemExit("packet %d: payload type %d ssrc %d" % (i, pt, ssrc))
        if last_seq is not None and seq != (last_seq + 1) & 0xFFFF:
            raise SystemExit("packet %d: sequence %d after %d" % (i, seq, last_seq))
        last_seq = seq
        frag, start, end, header, data = fu_parts(codec, p[12:])
        if frag:
            fragments += 1
            if start == (current is not None) or (start and end):
                raise SystemExit("packet %d: fragment out of order" % i)
            if start:
                current, current_ts = bytearray(header), ts
            elif ts != current_ts:
                raise SystemExit("packet %d: fragment with another timestamp" % i)
            current += data
            if end:
                nals.append(bytes(current))
                current = None
        else:
            if current is not None:
                raise SystemExit("packet %d: single NAL inside a fragmented one" % i)
            nals.append(bytes(data))
        if marker != (1 if end else 0):
            raise SystemExit("packet %d: marker %d on a packet that %s a NAL unit"
                             % (i, marker, "ends" if end else "does not end"))
    if current is not None:
        raise SystemExit("stream ends inside a fragmented NAL unit")
    return nals, fragments


def split_annexb(data):
    pieces = re.split(b"\x00\x00\x01", data)[1:]
    # A 4-byte start code leaves its leading zero on the piece before.
    return [p.rstrip(b"\x00") if i + 1 < len(pieces) else p for i, p in enumerate(pieces)]


def main():
    codec, dump, rebuilt, original = sys.argv[1:5]
    nals, fragments = depacketize(codec, read_dump(dump))
    with open(rebuilt, "wb") as f:
        for n in nals:
            f.write(b"\x00\x00\x00\x01" + n)
    want = split_annexb(open(original, "rb").read())
    if nals != want:
        for i, (a, b) in enumerate(zip(nals, want)):
            if a != b:
                raise SystemExit("nal unit %d differs (%d / %d bytes)" % (i, len(a), len(b)))
        raise SystemExit("%d nal units rebuilt, %d in the original" % (len(nals), len(want)))
    print("nal units equal: %d (%d fragments)" % (len(nals), fragments))


if __name__ == "__main__":
    main()
