#!/usr/bin/python3
"""An independent check of what the phone stand-in received, from its raw channel dumps.

Usage: /usr/bin/python3 phone_check.py OUT_DIR [--width W --height H] [--expect-download FILE]

It parses OUT_DIR/ch1.raw and ch2.raw itself (28/36-byte extension header, RTP, H.264 single
NAL / STAP-A / FU-A and H.265 AP / FU, G.711 payloads) and ch3.raw (32-byte download blocks),
compares the result with the phone's files (live.h264, playback.h264, live-audio.ulaw,
download.bin, named by the phone_log.jsonl summary), then runs ffprobe on the video (size,
first frame a key frame) and ffmpeg on the mu-law audio. Prints one JSON object; exit 0 when
every check passed.
"""
import json
import os
import struct
import subprocess
import sys


def media_packets(raw):
    off = 0
    while off + 28 <= len(raw):
        req, _, ts, ext, _ = struct.unpack_from("<IIQII", raw, off)
        if ext not in (0, 8):
            raise ValueError("bad extension length at %d" % off)
        hdr = 36 if ext else 28
        if off + hdr > len(raw):
            break
        values = struct.unpack_from("<HHHH", raw, off + 24) if ext else None
        (rtp_len,) = struct.unpack_from("<I", raw, off + hdr - 4)
        if off + hdr + rtp_len > len(raw):
            break
        rtp = raw[off + hdr:off + hdr + rtp_len]
        off += hdr + rtp_len
        if len(rtp) < 12 or rtp[0] >> 6 != 2:
            raise ValueError("bad RTP packet")
        start = 12 + 4 * (rtp[0] & 15)
        if rtp[0] & 0x10:
            (words,) = struct.unpack_from(">H", rtp, start + 2)
            start += 4 + 4 * words
        end = len(rtp) - (rtp[-1] if rtp[0] & 0x20 else 0)
        yield {"req": req, "ts": ts, "values": values, "pt": rtp[1] & 0x7F,
               "marker": bool(rtp[1] & 0x80), "seq": struct.unpack_from(">H", rtp, 2)[0],
               "payload": rtp[start:end]}


def aggregated(d, start):
    """The NAL units of an aggregation packet (16-bit sizes from start)."""
    i = start
    while i + 2 <= len(d):
        n = struct.unpack_from(">H", d, i)[0]
        yield d[i + 2:i + 2 + n]
        i += 2 + n


def depack_video(packets):
    out, fu = bytearray(), None
    sc = b"\0\0\0\1"
    for p in packets:
        d = p["payload"]
        if p["pt"] == 95:  # H.265
            t = (d[0] >> 1) & 0x3F
            if t == 48:
                for nal in aggregated(d, 2):
                    out += sc + nal
            elif t == 49:
                if d[2] & 0x80:
                    fu = bytearray([(d[0] & 0x81) | ((d[2] & 0x3F) << 1), d[1]])
                if fu is not None:
                    fu += d[3:]
                    if d[2] & 0x40:
                        out += sc + fu
                        fu = None
            else:
                out += sc + d
            continue
        t = d[0] & 0x1F
        if t == 24:
            for nal in aggregated(d, 1):
                out += sc + nal
        elif t == 28:
            if d[1] & 0x80:
                fu = bytearray([(d[0] & 0xE0) | (d[1] & 0x1F)])
            if fu is not None:
                fu += d[2:]
                if d[1] & 0x40:
                    out += sc + fu
                    fu = None
        elif 1 <= t <= 23:
            out += sc + d
    return bytes(out)


def download_blocks(raw):
    data, size, off = {}, None, 0
    while off + 32 <= len(raw):
        _typ, n, pos, total, _req, _ = struct.unpack_from("<IIQQII", raw, off)
        if off + 32 + n > len(raw):
            break
        data[pos] = raw[off + 32:off + 32 + n]
        size = total
        off += 32 + n
    if size is None:
        return b""
    buf = bytearray(size)
    for pos, chunk in data.items():
        buf[pos:pos + len(chunk)] = chunk
    return bytes(buf)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def probe(path, codec):
    fmt = "hevc" if codec == 95 else "h264"
    r = subprocess.run(["ffprobe", "-v", "error", "-f", fmt, "-select_streams", "v:0", "-show_entries",
                        "stream=width,height:frame=key_frame,pict_type", "-of", "json", path],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return {"error": r.stderr.strip()}
    j = json.loads(r.stdout)
    s = (j.get("streams") or [{}])[0]
    frames = j.get("frames") or []
    return {"width": s.get("width"), "height": s.get("height"), "frames": len(frames),
            "first_key": bool(frames and frames[0].get("key_frame") == 1)}


def decode_ulaw(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", path,
                        "-f", "s16le", "-"], capture_output=True, timeout=60)
    return {"ok": r.returncode == 0, "samples": len(r.stdout) // 2, "error": r.stderr.decode()[-200:]}


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    d = args[0]
    want_w = int(args[args.index("--width") + 1]) if "--width" in args else None
    want_h = int(args[args.index("--height") + 1]) if "--height" in args else None
    expect_dl = args[args.index("--expect-download") + 1] if "--expect-download" in args else None
    names = {}
    for line in open(os.path.join(d, "phone_log.jsonl")):
        ev = json.loads(line)
        if ev.get("event") == "summary":
            names = {v["req_id"]: v["name"] for v in ev["video"]}
    result, ok = {"video": {}, "audio": {}}, True

    raw1 = read(os.path.join(d, "ch1.raw")) or b""
    by_req = {}
    for p in media_packets(raw1):
        by_req.setdefault(p["req"], []).append(p)
    for req, pkts in by_req.items():
        name = names.get(req, "req%d" % req)
        mine = depack_video(pkts)
        path = os.path.join(d, name + ".h264")
        v = {"packets": len(pkts), "equal": read(path) == mine, "first_ext": pkts[0]["values"]}
        v.update(probe(path, pkts[0]["pt"]))
        ok &= v["equal"] and v.get("first_key", False)
        if want_w is not None:
            ok &= v.get("width") == want_w and v.get("height") == want_h
        result["video"][name] = v

    raw2 = read(os.path.join(d, "ch2.raw")) or b""
    audio = {}
    for p in media_packets(raw2):
        audio.setdefault(p["req"], bytearray()).extend(p["payload"])
    for f in os.listdir(d):
        if f.endswith(".ulaw"):
            mine = None
            data = read(os.path.join(d, f))
            for buf in audio.values():
                if bytes(buf) == data:
                    mine = True
            a = {"bytes": len(data), "equal": bool(mine)}
            a.update(decode_ulaw(os.path.join(d, f)))
            ok &= a["equal"] and a["ok"] and a["samples"] == len(data)
            result["audio"][f] = a

    raw3 = read(os.path.join(d, "ch3.raw"))
    if raw3:
        mine = download_blocks(raw3)
        dl = {"bytes": len(mine), "equal": read(os.path.join(d, "download.bin")) == mine}
        if expect_dl:
            dl["equals_expected"] = read(expect_dl) == mine
            ok &= dl["equals_expected"]
        ok &= dl["equal"]
        result["download"] = dl
    elif expect_dl:
        ok = False
        result["download"] = {"error": "nothing on channel 3"}
    result["ok"] = bool(ok)
    print(json.dumps(result))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
