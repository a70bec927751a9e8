"""Relay server stand-in for the tests: TCP and UDP on loopback (see README.md)."""
import argparse
import asyncio
import hashlib
import hmac
import json
import os
import secrets
import string
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HANDSHAKE, HEARTBEAT, DATA = 0xF400, 0xF500, 0xF600
REQUEST, RESPONSE, ACK, COMPLETE = 0, 1, 2, 3
HB_FRAME = struct.pack(">HH", HEARTBEAT, 0)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Keys:
    def __init__(self, credential):
        raw = credential.encode()
        self.frame = (raw[:16] + b"\0" * 16)[:16]
        self.handshake = raw[:64]

    def frame_sig(self, data):
        return hmac.new(self.frame, data, hashlib.sha256).digest()

    def text_sig(self, text):
        return hmac.new(self.handshake, text.encode(), hashlib.sha256).hexdigest()


def items_of(frame):
    """(type, length, items) of a frame; items as a list of (type, value, offset)."""
    ftype, flen = struct.unpack(">HH", frame[:4])
    end = 4 + flen
    if len(frame) < end:
        raise ValueError("short frame")
    items, at = [], 4
    while at < end:
        if end - at < 4:
            raise ValueError("item header cut")
        itype, ilen = struct.unpack(">HH", frame[at:at + 4])
        pad = (4 - ilen % 4) % 4
        if at + 4 + ilen + pad > end:
            raise ValueError("item past frame")
        items.append((itype, frame[at + 4:at + 4 + ilen], at))
        at += 4 + ilen + pad
    return ftype, flen, items


def open_handshake(keys, frame):
    """Checks the signature and decrypts the body: (kind, session id, user, json)."""
    _, _, items = items_of(frame)
    sig = [i for i in items if i[0] == 8]
    if not sig or len(sig[0][1]) != 32:
        raise ValueError("no signature")
    signed = frame[:sig[0][2] + 4]
    if not hmac.compare_digest(keys.frame_sig(signed), sig[0][1]):
        raise ValueError("signature mismatch")
    vals = {t: v for t, v, _ in items}
    kind = struct.unpack(">H", vals[1])[0]
    dec = Cipher(algorithms.AES(keys.frame), modes.CBC(vals[2])).decryptor()
    plain = dec.update(vals[7]) + dec.finalize()
    pad = plain[-1]
    if pad < 1 or pad > 16:
        raise ValueError("bad padding")
    body = json.loads(plain[:-pad].decode())
    return kind, vals.get(3, b"").decode(), vals.get(4, b"").decode(), body


def item(itype, value):
    return struct.pack(">HH", itype, len(value)) + value + b"\0" * ((4 - len(value) % 4) % 4)


def pack_handshake(keys, kind, body, sid, user, spoil=False):
    text = json.dumps(body, separators=(",", ":")).encode()
    pad = 16 - len(text) % 16
    iv = os.urandom(16)
    enc = Cipher(algorithms.AES(keys.frame), modes.CBC(iv)).encryptor()
    cipher = enc.update(text + bytes([pad]) * pad) + enc.finalize()
    items = (item(1, struct.pack(">H", kind)) + item(2, iv) + item(3, sid.encode()) +
             item(4, user.encode()) + item(7, cipher))
    sig_header = struct.pack(">HH", 8, 32)
    head = struct.pack(">HH", HANDSHAKE, len(items) + 36)
    sig = keys.frame_sig(head + items + sig_header)
    if spoil:
        sig = bytes([sig[0] ^ 1]) + sig[1:]
    return head + items + sig_header + sig


def random_text(n=32):
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(n))


class Client:
    """One device's relay session: handshake state and its way back (send)."""

    def __init__(self, relay, proto, send):
        self.relay, self.proto, self.send = relay, proto, send
        self.sid = self.user = None
        self.local = None
        self.device = False
        self.server_sig = self.server_random = None
        self.done = False
        self.hb_task = None

    def on_frame(self, frame):
        relay = self.relay
        ftype = struct.unpack(">H", frame[:2])[0]
        if ftype == HEARTBEAT:
            say("HB %s" % self.proto)
            return
        if ftype != HANDSHAKE:
            if self.done:
                relay.forward(self, frame)
            return
        try:
            kind, sid, user, body = open_handshake(relay.keys, frame)
        except (ValueError, KeyError, UnicodeDecodeError, json.JSONDecodeError) as e:
            say("BADFRAME %s" % e)
            return
        if kind == REQUEST:
            self.on_request(sid, user, body)
        elif kind == ACK:
            self.on_ack(body)

    def on_request(self, sid, user, body):
        relay = self.relay
        say("REQUEST %s" % self.proto)
        relay.requests += 1
        if "silent" in relay.faults or relay.requests <= relay.drop_responses:
            return
        self.sid, self.user = sid, user
        self.device = body["clientType"] == 0
        self.local = body["devId"] if self.device else body["uId"]
        client_random = body["authorization"].split("random=", 1)[1]
        if self.server_sig is None:
            signed_random = "Z" * 32 if "wrongauth" in relay.faults else client_random
            self.server_sig = relay.keys.text_sig(
                "%s:%s:%s:%s" % (user, sid, self.local, signed_random))
            self.server_random = random_text()
        reply = {"statuscode": relay.status,
                 "authorization": "signature=%s,random=%s" % (self.server_sig,
                                                                self.server_random)}
        frame = pack_handshake(relay.keys, RESPONSE, reply, sid, user,
                               spoil="badsig" in relay.faults)
        self.send(frame, 2 if "dupresp" in relay.faults else 1)

    def on_ack(self, body):
        relay = self.relay
        if self.server_sig is None:
            return
        expect = relay.keys.text_sig("%s:%s:%s:%s:%s" % (
            self.user, self.sid, self.local, self.server_sig, self.server_random))
        ok = body.get("authorization") == "signature=" + expect and body.get("statuscode") == 200
        say("ACK %s" % ("ok" if ok else "bad"))
        if "earlydata" in relay.faults:
            self.send(early_data(self.proto), 1)
        if ok and self.device and relay.late_join_ms:
            # The device's end joins late: its peer is paired alone and talks to nobody.
            asyncio.get_running_loop().call_later(relay.late_join_ms / 1000.0, self.complete, ok)
        else:
            self.complete(ok)

    def complete(self, ok):
        relay = self.relay
        status = relay.complete if ok else 401
        reply = {"method": "complete", "statuscode": status}
        frame = pack_handshake(relay.keys, COMPLETE, reply, self.sid, self.user)
        if "completedata" in relay.faults and not self.done:
            # The first data right behind the complete message: in the same TCP write, or as
            # the next datagram.
            data = early_data(self.proto, b"after-complete")
            if self.proto == "tcp":
                self.send(frame + data, 1)
            else:
                self.send(frame, 1)
                self.send(data, 1)
        else:
            self.send(frame, 2 if "dupresp" in relay.faults else 1)
        if ok and status == 200 and not self.done:
            self.done = True
            relay.pair(self)
            if "nohb" not in relay.faults:
                self.hb_task = asyncio.get_running_loop().create_task(self.heartbeats())

    async def heartbeats(self):
        while True:
            await asyncio.sleep(1.0)
            self.send(HB_FRAME, 1)


def early_data(proto, payload=b"early-data"):
    """A data frame (TCP) or a bare datagram (UDP) as the relay forwards them."""
    if proto == "tcp":
        body = item(7, payload)
        return struct.pack(">HH", DATA, len(body)) + body
    return b"\x00\x00\x00\x01" + payload


class Relay:
    def __init__(self, args):
        self.keys = Keys(args.credential)
        self.faults = set()
        self.status, self.complete, self.drop_responses = 200, 200, 0
        self.late_join_ms = 0
        for f in args.fault:
            name, _, value = f.partition("=")
            if name == "status":
                self.status = int(value)
            elif name == "complete":
                self.complete = int(value)
            elif name == "dropresp":
                self.drop_responses = int(value)
            elif name == "latejoin":
                self.late_join_ms = int(value)
            else:
                self.faults.add(name)
        self.requests = 0
        self.sessions = {}

    def pair(self, client):
        peers = self.sessions.setdefault(client.sid, [])
        peers.append(client)
        if len(peers) == 2:
            say("PAIRED %s" % client.sid)

    def forward(self, client, frame):
        for other in self.sessions.get(client.sid, []):
            if other is not client:
                say("FWD %s %d" % (client.proto, len(frame)))
                other.send(frame, 1)


class TcpConn(asyncio.Protocol):
    def __init__(self, relay):
        self.relay = relay
        self.buf = b""

    def connection_made(self, transport):
        self.transport = transport
        self.client = Client(self.relay, "tcp", self.send)

    def send(self, frame, times):
        for _ in range(times):
            if "split" in self.relay.faults and len(frame) > 2:
                half = len(frame) // 2
                self.transport.write(frame[:half])
                asyncio.get_running_loop().call_later(0.03, self.transport.write, frame[half:])
            else:
                self.transport.write(frame)

    def data_received(self, data):
        self.buf += data
        while len(self.buf) >= 4:
            flen = struct.unpack(">H", self.buf[2:4])[0]
            if len(self.buf) < 4 + flen:
                break
            frame, self.buf = self.buf[:4 + flen], self.buf[4 + flen:]
            self.client.on_frame(frame)

    def connection_lost(self, exc):
        if self.client.hb_task:
            self.client.hb_task.cancel()
        peers = self.relay.sessions.get(self.client.sid, [])
        if self.client in peers:
            peers.remove(self.client)


class UdpServer(asyncio.DatagramProtocol):
    def __init__(self, relay, reply_transport_getter):
        self.relay = relay
        self.clients = {}
        self.reply_transport = reply_transport_getter

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        client = self.clients.get(addr)
        if client is None:
            def send(frame, times, addr=addr):
                out = self.reply_transport() or self.transport
                for _ in range(times):
                    out.sendto(frame, addr)
            client = Client(self.relay, "udp", send)
            self.clients[addr] = client
        if len(data) < 4:
            say("BADFRAME short")
            return
        client.on_frame(data)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--credential", required=True)
    ap.add_argument("--tcp-port", type=int, default=0)
    ap.add_argument("--udp-port", type=int, default=0)
    ap.add_argument("--fault", action="append", default=[])
    # Another local address for tests that run the relay inside a network namespace they made.
    ap.add_argument("--host", default="127.0.0.1")
    args = ap.parse_args()
    relay = Relay(args)
    loop = asyncio.get_running_loop()
    if args.tcp_port:
        await loop.create_server(lambda: TcpConn(relay), args.host, args.tcp_port)
    if args.udp_port:
        other = {}
        if "otherport" in relay.faults or "otheraddr" in relay.faults:
            host = "127.0.0.2" if "otheraddr" in relay.faults else "127.0.0.1"
            t, _ = await loop.create_datagram_endpoint(asyncio.DatagramProtocol,
                                                       local_addr=(host, 0))
            other["t"] = t
        await loop.create_datagram_endpoint(lambda: UdpServer(relay, lambda: other.get("t")),
                                            local_addr=(args.host, args.udp_port))
    say("READY")
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
