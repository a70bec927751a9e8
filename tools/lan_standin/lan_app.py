#!/usr/bin/python3
"""The phone app's side of the device's local-network protocol, for tests.

Frames (all words big-endian): head 0x000055AA, sequence, type, length, [return code], payload,
CRC-32 of everything from the head to the end of the payload, tail 0x0000AA55. The length counts
the bytes after the length field: 8 + payload for app frames (no return code), 12 + payload for
device frames. Payloads are AES-128-ECB with PKCS#7 padding: the discovery broadcast (UDP 6667,
type 19) under the first default key, TCP payloads (port 6668) under the local key once the
device is activated and the second default key before. Commands (types 7 and 13) and reports
(type 8) carry a LAN data frame (frame_codec, version "3.3") instead of a bare ciphertext.
The default keys are the MD5 digests of two 16-byte seeds shared with the device.

Driver: one command a line on stdin, events a line on stdout.
  LISTEN                          print every discovery as DISCOVERY <json>
  KEY <text>                      session key (16 characters) | KEY default2
  LPV <version>                   LAN data frame version (default 3.3)
  CONNECT <name> <ip>             CONNECTED <name> | CONNECT_FAILED <name>
  SEND <name> <type> <seq> <json> encrypted payload (types 7/13 wrapped in a data frame)
  HB <name>                       heartbeat (type 9, no payload)
  BUILD <type> <seq> <json>       HEX <frame bytes in hex>, not sent
  RAW <name> <hex>                the bytes as they stand
  CLOSE <name>
  QUIT
Events: FRAME <name> <seq> <type> <code> <text> (type 8: the report text; BADFRAME on a bad
CRC or tail), CLOSED <name>.
"""

import binascii
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cloud_standin"))
import frame_codec  # noqa: E402

HEAD = 0x000055AA
TAIL = 0x0000AA55
UDP_PORT = 6667
TCP_PORT = 6668
DISCOVERY = 19
CMD_TYPES = (7, 13)
REPORT = 8
HEARTBEAT = 9
P2P = 32

SEEDS = (b"vqLan#Discov-01!", b"vqLan#Pairing02!")
DEFAULT_KEYS = tuple(hashlib.md5(s).digest() for s in SEEDS)

_out_lock = threading.Lock()


def emit(line):
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def app_frame(seq, ftype, payload):
    body = struct.pack(">IIII", HEAD, seq, ftype, len(payload) + 8) + payload
    return body + struct.pack(">II", frame_codec.crc32(body), TAIL)


def device_frames(buf):
    """Splits off whole device frames: ([(seq, type, code, payload or None)], rest)."""
    frames = []
    while len(buf) >= 28:
        head, seq, ftype, length = struct.unpack(">IIII", buf[:16])
        if head != HEAD:
            buf = buf[1:]
            continue
        total = length + 16
        if len(buf) < total:
            break
        frame, buf = buf[:total], buf[total:]
        (code,) = struct.unpack(">I", frame[16:20])
        crc, tail = struct.unpack(">II", frame[-8:])
        ok = tail == TAIL and crc == frame_codec.crc32(frame[:-8])
        frames.append((seq, ftype, code, frame[20:-8] if ok else None))
    return frames, buf


class App:
    def __init__(self):
        self.key = DEFAULT_KEYS[1]
        self.lpv = "3.3"
        self.seq = 1
        self.clients = {}

    def payload_of(self, ftype, text):
        raw = text.encode("utf-8")
        if ftype in CMD_TYPES:
            self.seq += 1
            return frame_codec.encode(frame_codec.LAN, self.lpv, self.key, text, serial=self.seq,
                                      t=int(time.time()), source=2)
        return frame_codec.encrypt(self.key, raw) if raw else b""

    def text_of(self, ftype, payload):
        if not payload:
            return ""
        try:
            if ftype == REPORT:
                return frame_codec.decode(frame_codec.LAN, self.lpv, self.key, payload)
            return frame_codec.decrypt(self.key, payload).decode("utf-8", "replace")
        except frame_codec.FrameError as exc:
            return "UNREADABLE %s" % exc

    def reader(self, name, sock):
        buf = b""
        while True:
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                emit("CLOSED %s" % name)
                return
            frames, buf = device_frames(buf + data)
            for seq, ftype, code, payload in frames:
                if payload is None:
                    emit("BADFRAME %s %d %d" % (name, seq, ftype))
                else:
                    emit("FRAME %s %d %d %d %s" % (name, seq, ftype, code, self.text_of(ftype, payload)))

    def connect(self, name, ip):
        try:
            sock = socket.create_connection((ip, TCP_PORT), timeout=5)
            sock.settimeout(None)
        except OSError:
            emit("CONNECT_FAILED %s" % name)
            return
        self.clients[name] = sock
        threading.Thread(target=self.reader, args=(name, sock), daemon=True).start()
        emit("CONNECTED %s" % name)

    def send(self, name, data):
        sock = self.clients.get(name)
        if sock is None:
            emit("NOCLIENT %s" % name)
            return
        try:
            sock.sendall(data)
        except OSError:
            emit("SENDFAIL %s" % name)

    def listen(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("0.0.0.0", UDP_PORT))

        def loop():
            while True:
                data, _ = sock.recvfrom(2048)
                frames, _ = device_frames(data)
                for _, ftype, _, payload in frames:
                    if ftype != DISCOVERY or payload is None:
                        continue
                    try:
                        text = frame_codec.decrypt(DEFAULT_KEYS[0], payload).decode("utf-8")
                        json.loads(text)
                    except (frame_codec.FrameError, ValueError):
                        text = "UNREADABLE"
                    emit("DISCOVERY %s" % text)

        threading.Thread(target=loop, daemon=True).start()
        emit("LISTENING")

    def command(self, line):
        parts = line.split(" ", 4)
        op = parts[0]
        if op == "LISTEN":
            self.listen()
        elif op == "KEY":
            self.key = DEFAULT_KEYS[1] if parts[1] == "default2" else parts[1].encode("ascii")
        elif op == "LPV":
            self.lpv = parts[1]
        elif op == "CONNECT":
            self.connect(parts[1], parts[2])
        elif op == "SEND":
            name, ftype, seq = parts[1], int(parts[2]), int(parts[3])
            self.send(name, app_frame(seq, ftype, self.payload_of(ftype, parts[4])))
        elif op == "HB":
            self.send(parts[1], app_frame(0, HEARTBEAT, b""))
        elif op == "BUILD":
            rest = line.split(" ", 3)
            ftype, seq = int(rest[1]), int(rest[2])
            emit("HEX %s" % binascii.hexlify(app_frame(seq, ftype, self.payload_of(ftype, rest[3]))).decode())
        elif op == "RAW":
            self.send(parts[1], binascii.unhexlify(parts[2]))
        elif op == "CLOSE":
            sock = self.clients.pop(parts[1], None)
            if sock is not None:
                sock.shutdown(socket.SHUT_RDWR)
                sock.close()
        else:
            emit("UNKNOWN %s" % op)


def main():
    app = App()
    emit("READY")
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line == "QUIT":
            break
        if line:
            app.command(line)
            emit("DONE %s" % line.split(" ", 1)[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
