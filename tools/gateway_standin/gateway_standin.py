#!/usr/bin/python3
"""The cloud's media gateway for tests on loopback, written from the frame format alone.

Usage: /usr/bin/python3 gateway_standin.py DIR   (needs python3-cryptography)

DIR/config.json (read at start):
  {"user": ..., "password": ..., "session": ...,        the session the cloud handed out
   "dev_id": ..., "local_key": ...,                      the device's id and 16-char local key
   "media_key": ...}                                     the 16-char media (storage) key
The gateway listens on 127.0.0.1 (port in DIR/port) for the device, one connection at a time
(a new one replaces the old for sending; the old one is still read until the device closes
it). Control: one JSON object per line on a second loopback port
(DIR/ctl_port), one answer line each:
  {"op":"status"}   -> {"ok":true,"connects":N,"authed":bool,"frames":{"video":N,"iframe":N,
                        "audio":N},"bad_sign":N,"bad_frames":N,"requests":N,"answers":N,
                        "streams":{"1":N,"2":N,...},"events":[...],"ended":N}
                        ended: connections read to their end (all the device sent on them
                        counted)
  {"op":"faults", "challenge":"ok"|"bad_sign"|"no_comma", "deny":N, "early_done":bool}
                        faults for the next handshakes: a challenge signed wrongly or
                        without its comma, N answers refused with 401, or an "auth complete
                        200" sent at once after the device's request (before any challenge)
  {"op":"stream_type","mask":M}                  command 5
  {"op":"talk","status":S[,"session":..][,"codec":C,"sample":R,"bits":B,"channels":N]}
                                                 command 6
  {"op":"talk_audio","file":PATH[,"chunk":320]}  the file's bytes as talk audio frames
  {"op":"stop"}                                  command 4 without payload (36 bytes)
  {"op":"raw","kind":"oversize"|"cmd50"|"bad_sign_audio"}
                        a frame whose length field runs past 4200 bytes, a command frame of
                        50 bytes, or a talk audio frame with a wrong signature
  {"op":"close"}                                 closes the device's connection
Everything received is checked: each frame's signature (HMAC-SHA256 under the local key over
the head and the payload's last 16 bytes) and its AES-128-CBC payload (PKCS#7, the header's
16 IV characters as the IV). Video goes to DIR/video_<streamType>.h264 (Annex B as sent),
audio to DIR/audio.raw; each frame's head to DIR/frames.jsonl.
"""
import hashlib
import hmac
import json
import os
import secrets
import socket
import socketserver
import struct
import sys
import threading

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HDR = struct.Struct(">II I16s")            # version, type, length, IV
CMD = struct.Struct(">I32s")               # command id, session id
AUDIO = struct.Struct(">IIIIII QQ")        # stream type, seq, bits, rate, codec, 0, ts, pts
VIDEO = struct.Struct(">IIIIIII QQ")       # stream type, seq, frame type, codec, w, h, fps, ts, pts
assert HDR.size == 28 and CMD.size == 36 and AUDIO.size == 40 and VIDEO.size == 44
SIGN = 32
RECV_MAX = 4200                            # what the device takes in one frame
TYPE_VIDEO, TYPE_IFRAME, TYPE_AUDIO, TYPE_CMD = 0, 1, 3, 4


def aes(key, iv, data, enc):
    c = Cipher(algorithms.AES(key), modes.CBC(iv))
    if enc:
        p = padding.PKCS7(128).padder()
        e = c.encryptor()
        return e.update(p.update(data) + p.finalize()) + e.finalize()
    d = c.decryptor()
    u = padding.PKCS7(128).unpadder()
    return u.update(d.update(data) + d.finalize()) + u.finalize()


def hmac_hex(key, text):
    return hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest()


class Gateway:
    def __init__(self, d, cfg):
        self.dir = d
        self.cfg = cfg
        self.local_key = cfg["local_key"].encode()
        self.media_key = cfg["media_key"].encode().ljust(16, b"\0")[:16]
        self.lock = threading.Lock()       # the connection, the counters, the faults
        self.conn = None
        self.connects = 0
        self.ended = 0
        self.authed = False
        self.frames = {"video": 0, "iframe": 0, "audio": 0}
        self.streams = {}
        self.bad_sign = 0
        self.bad_frames = 0
        self.requests = 0
        self.answers = 0
        self.events = []
        self.faults = {"challenge": "ok", "deny": 0, "early_done": False}
        self.dev_random = None
        self.gw_random = None
        self.gw_sign = None

    # ---- frames out -------------------------------------------------------------------------
    def seal(self, ftype, head_after_hdr, payload):
        iv = secrets.token_hex(8).encode()
        ct = aes(self.media_key, iv, payload, True)
        length = len(head_after_hdr) + len(ct) + SIGN
        head = HDR.pack(1, ftype, length, iv) + head_after_hdr
        sig = hmac.new(self.local_key, head + ct[-16:], hashlib.sha256).digest()
        return head + ct + sig

    def cmd_frame(self, cmd_id, obj, session=None):
        sid = (session if session is not None else self.cfg["session"]).encode()[:32].ljust(32, b"\0")
        if obj is None:
            return HDR.pack(1, TYPE_CMD, CMD.size, b"\0" * 16) + CMD.pack(cmd_id, sid)
        return self.seal(TYPE_CMD, CMD.pack(cmd_id, sid), json.dumps(obj, separators=(",", ":")).encode())

    def send(self, data):
        with self.lock:
            c = self.conn
        if c is None:
            return False
        try:
            c.sendall(data)
            return True
        except OSError:
            return False

    def event(self, text):
        with self.lock:
            self.events.append(text)

    # ---- frames in --------------------------------------------------------------------------
    def open_payload(self, frame, head_len, iv):
        body = frame[head_len:-SIGN]
        want = hmac.new(self.local_key, frame[:head_len] + body[-16:], hashlib.sha256).digest()
        if len(body) < 16 or not hmac.compare_digest(want, frame[-SIGN:]):
            with self.lock:
                self.bad_sign += 1
            return None
        try:
            return aes(self.media_key, iv, body, False)
        except ValueError:
            with self.lock:
                self.bad_frames += 1
            return None

    def on_frame(self, frame):
        version, ftype, length, iv = HDR.unpack_from(frame)
        if version != 1:
            with self.lock:
                self.bad_frames += 1
            return
        if ftype == TYPE_CMD:
            cmd_id, _sid = CMD.unpack_from(frame, HDR.size)
            plain = self.open_payload(frame, HDR.size + CMD.size, iv)
            if plain is not None:
                self.on_cmd(cmd_id, json.loads(plain))
            return
        if ftype == TYPE_AUDIO:
            head_len = HDR.size + AUDIO.size
            st, seq, bits, rate, codec, zero, ts, pts = AUDIO.unpack_from(frame, HDR.size)
            meta = {"type": ftype, "stream": st, "seq": seq, "bits": bits, "rate": rate, "codec": codec,
                    "ts": ts, "pts": pts}
            name, out = "audio", "audio.raw"
        elif ftype in (TYPE_VIDEO, TYPE_IFRAME):
            head_len = HDR.size + VIDEO.size
            st, seq, ft, codec, w, h, fps, ts, pts = VIDEO.unpack_from(frame, HDR.size)
            meta = {"type": ftype, "stream": st, "seq": seq, "frame_type": ft, "codec": codec, "width": w,
                    "height": h, "fps": fps, "ts": ts, "pts": pts}
            name, out = ("iframe" if ftype == TYPE_IFRAME else "video"), "video_%d.h264" % st
        else:
            with self.lock:
                self.bad_frames += 1
            return
        plain = self.open_payload(frame, head_len, iv)
        if plain is None:
            return
        with self.lock:
            if not self.authed:
                self.bad_frames += 1   # media before the handshake finished
                return
            self.frames[name] += 1
            self.streams[str(st)] = self.streams.get(str(st), 0) + 1
        meta["size"] = len(plain)
        with open(os.path.join(self.dir, out), "ab") as f:
            f.write(plain)
        with open(os.path.join(self.dir, "frames.jsonl"), "a") as f:
            f.write(json.dumps(meta) + "\n")

    def on_cmd(self, cmd_id, obj):
        cfg = self.cfg
        if cmd_id == 0:
            auth = obj.get("authorization", "")
            with self.lock:
                self.requests += 1
                faults = dict(self.faults)
            if obj.get("devId") != cfg["dev_id"] or not auth.startswith("random="):
                self.event("bad request")
                return
            self.dev_random = auth[len("random="):]
            self.gw_random = secrets.token_hex(16)
            if faults["early_done"]:
                self.event("early done sent")
                self.send(self.cmd_frame(3, {"statuscode": 200}))
                return
            sign = hmac_hex(cfg["password"], "%s:%s:%s:%s" % (cfg["user"], cfg["session"], cfg["dev_id"],
                                                                 self.dev_random))
            if faults["challenge"] == "bad_sign":
                sign = hmac_hex(cfg["password"] + "x", "%s:%s" % (cfg["user"], self.dev_random))
            self.gw_sign = sign
            sep = ";" if faults["challenge"] == "no_comma" else ","
            self.send(self.cmd_frame(1, {"authorization": "signature=%s%srandom=%s" % (sign, sep, self.gw_random)}))
            self.event("challenge sent")
        elif cmd_id == 2:
            with self.lock:
                self.answers += 1
            want = hmac_hex(cfg["password"], "%s:%s:%s:%s:%s" % (cfg["user"], cfg["session"], cfg["dev_id"],
                                                                  self.gw_sign, self.gw_random))
            got = obj.get("authorization", "")
            ok = (obj.get("devId") == cfg["dev_id"] and obj.get("statuscode") == 200 and
                  hmac.compare_digest(got, "signature=" + want))
            with self.lock:
                deny = self.faults["deny"] > 0
                if deny:
                    self.faults["deny"] -= 1
            if not ok or deny:
                self.event("answer refused" if not ok else "answer denied")
                self.send(self.cmd_frame(3, {"statuscode": 401}))
                return
            with self.lock:
                self.authed = True
            self.send(self.cmd_frame(3, {"statuscode": 200}))
            self.event("auth done")
        else:
            self.event("unexpected command %d" % cmd_id)

    def serve_device(self, conn):
        # A new connection takes over the sending; the one it replaces is still read to its end
        # (the device closes it), so nothing the device sent on it goes uncounted.
        with self.lock:
            self.conn = conn
            self.connects += 1
            self.authed = False
        self.event("connect")
        buf = b""
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            buf += data
            while len(buf) >= HDR.size:
                length = HDR.unpack_from(buf)[2]
                if len(buf) < HDR.size + length:
                    break
                frame, buf = buf[:HDR.size + length], buf[HDR.size + length:]
                self.on_frame(frame)
        with self.lock:
            if self.conn is conn:
                self.conn = None
                self.authed = False
            self.ended += 1
        self.event("disconnect")
        conn.close()

    # ---- control ----------------------------------------------------------------------------
    def control(self, req):
        op = req.get("op")
        if op == "status":
            with self.lock:
                return {"ok": True, "connects": self.connects, "authed": self.authed, "frames": dict(self.frames),
                        "streams": dict(self.streams), "bad_sign": self.bad_sign, "bad_frames": self.bad_frames,
                        "requests": self.requests, "answers": self.answers, "events": list(self.events),
                        "ended": self.ended}
        if op == "faults":
            with self.lock:
                for k in ("challenge", "deny", "early_done"):
                    if k in req:
                        self.faults[k] = req[k]
            return {"ok": True}
        if op == "stream_type":
            return {"ok": self.send(self.cmd_frame(5, {"streamType": req["mask"]}))}
        if op == "talk":
            obj = {"sessionId": req.get("session", self.cfg["session"]), "status": req["status"]}
            if "codec" in req:
                obj["audioCodec"] = {"codecType": req["codec"], "sample": req["sample"], "dateBit": req["bits"],
                                     "channels": req["channels"]}
            return {"ok": self.send(self.cmd_frame(6, obj))}
        if op == "talk_audio":
            with open(req["file"], "rb") as f:
                data = f.read()
            chunk = int(req.get("chunk", 320))
            ok = True
            for i, at in enumerate(range(0, len(data), chunk)):
                head = AUDIO.pack(1, i + 1, 16, 8000, 105, 0, 0, 0)
                ok = self.send(self.seal(TYPE_AUDIO, head, data[at:at + chunk])) and ok
            return {"ok": ok, "frames": (len(data) + chunk - 1) // chunk}
        if op == "stop":
            return {"ok": self.send(self.cmd_frame(4, None))}
        if op == "raw":
            kind = req["kind"]
            if kind == "oversize":
                frame = self.seal(TYPE_CMD, CMD.pack(5, self.cfg["session"].encode()[:32].ljust(32, b"\0")),
                                  json.dumps({"streamType": 3, "pad": "x" * RECV_MAX}).encode())
            elif kind == "cmd50":
                frame = HDR.pack(1, TYPE_CMD, 22, b"\0" * 16) + struct.pack(">I", 5) + b"\0" * 18
                assert len(frame) == 50
            elif kind == "bad_sign_audio":
                frame = bytearray(self.seal(TYPE_AUDIO, AUDIO.pack(1, 1, 16, 8000, 105, 0, 0, 0), b"\x55" * 320))
                frame[-1] ^= 1
                frame = bytes(frame)
            else:
                return {"ok": False, "error": "unknown kind"}
            return {"ok": self.send(frame), "size": len(frame)}
        if op == "close":
            with self.lock:
                c = self.conn
            if c is not None:
                c.shutdown(socket.SHUT_RDWR)
            return {"ok": c is not None}
        return {"ok": False, "error": "unknown op"}


def write_port_file(d, name, port):
    tmp = os.path.join(d, name + ".tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(d, name))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "config.json")) as f:
        gw = Gateway(d, json.load(f))

    class DeviceHandler(socketserver.BaseRequestHandler):
        def handle(self):
            gw.serve_device(self.request)

    class CtlHandler(socketserver.StreamRequestHandler):
        def handle(self):
            for line in self.rfile:
                try:
                    answer = gw.control(json.loads(line))
                except (ValueError, KeyError, OSError) as e:
                    answer = {"ok": False, "error": str(e)}
                self.wfile.write((json.dumps(answer) + "\n").encode())
                self.wfile.flush()

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    dev = Server(("127.0.0.1", 0), DeviceHandler)
    ctl = Server(("127.0.0.1", 0), CtlHandler)
    threading.Thread(target=dev.serve_forever, daemon=True).start()
    write_port_file(d, "ctl_port", ctl.server_address[1])
    write_port_file(d, "port", dev.server_address[1])
    ctl.serve_forever()


if __name__ == "__main__":
    main()
