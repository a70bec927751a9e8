#!/usr/bin/python3
"""The cloud's MQTT side for tests on loopback: a real mosquitto broker with TLS, and a driver
that plays the cloud on it.

Usage: /usr/bin/python3 mqtt_standin.py DIR  (needs mosquitto, mosquitto_passwd,
python3-paho-mqtt, python3-cryptography; frame_codec.py beside this script).

DIR/config.json (read at start):
  {"host": "mqtts.test", "addr": "127.a.b.c", "port": 8883,
   "dev_id": ..., "sec_key": ..., "local_key": ..., "pv": "2.2",
   "device_password": optional override (default: derived from sec_key),
   "media_port": optional plain listener for the device on addr (the media broker),
   "subscribe": optional further topics the driver subscribes (e.g. "d/m/o/#"),
   "relay": optional true: relay P2P signalling (protocol 302) and the browser viewers'
            controls (protocol 312) for phones, see below}
The broker listens with TLS on addr:port for the device (certificate for "host" from a test
CA written to DIR/ca.pem) and in plain on 127.0.0.1 for the driver's own cloud client. Only
known users connect: the device (user = dev_id, password = hex digits 8..23 of MD5(sec_key))
and the driver. The driver subscribes "smart/device/out/#" and decodes every message with
the device's local key (frame_codec.py), or keeps it as plain text when it is not a frame.
It also subscribes the device's log uploads "log/#" (log/log_seq, log/runstat, log/realtime:
plain texts, kept as they came).

Control: one JSON object per line on the TCP port written to DIR/port, one answer line each:
  {"op":"publish","protocol":P,"data":{...}[,"t":T][,"seq":S][,"source":R][,"qos":Q]
       [,"topic":..][,"version":V][,"tamper":true][,"extra":{...}][,"omit":[names]]}
                        frames {"protocol":P,"t":T,"data":...} for the device's in topic;
                        "seq" defaults to a counter, "source" to 7, "t" to now; "extra"
                        adds top-level members, "omit" drops some
  {"op":"publish_raw","topic":..,"hex":..}
  {"op":"take"}         -> {"messages":[{"topic","qos","frame":bool,"text","json","seq",
                            "source","error","hex"[,"media"]}]} received since the last
                            take; "media" is a decoded media flow frame (topic "d/m/o/...")
  {"op":"stop_broker"} / {"op":"start_broker"} / {"op":"restart_broker"}
  {"op":"clients"}      -> {"connects":N} device CONNECTs accepted so far (from the log)

Signalling relay (with "relay": true): a second loopback TCP port, written to DIR/relay_port,
for phones. A phone's first line is {"id": "<its local id>"}; every further line is one
signalling text, published to the device as a protocol-302 frame with the text as "data", or
a moto message {"protocol": 312, "data": {...}} (a browser viewer's control), published as a
protocol-312 frame with its "data". Each protocol-302 message the device sends, and each
protocol-312 answer it publishes on its moto topics ("/av/moto/#", which the driver then
subscribes), goes as one line holding its "data" to the phone whose id is the data's header
"to" (dropped when no such phone is connected). Every relayed text is also kept for "take"
(topic "relay/up" or "relay/down").

Frames to the device leave in the order of their seq numbers, whichever thread (control
connection or phone) publishes them, as the cloud numbers them: a device with its time check
on refuses a frame whose seq is not above the last one it took from the same source.
"""
import hashlib
import json
import os
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time

import paho.mqtt.client as mqtt

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_codec  # noqa: E402
from standin_tls import make_certs, write_port  # noqa: E402

MQTT_CHANNEL = 1
SIGNAL_PROTOCOL = 302
MOTO_PROTOCOL = 312
MOTO_TOPICS = "/av/moto/#"
CLOUD_USER = "cloud-driver"


def device_password(sec_key):
    return hashlib.md5(sec_key.encode()).hexdigest()[8:24]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Broker:
    def __init__(self, d, cfg):
        self.dir = d
        self.cfg = cfg
        self.proc = None
        self.cloud_port = free_port()
        self.cloud_pass = os.urandom(8).hex()
        make_certs(d, [cfg["host"]], "stand-in root")
        passwd = os.path.join(d, "passwd")
        dev_pass = cfg.get("device_password") or device_password(cfg["sec_key"])
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwd, cfg["dev_id"], dev_pass], check=True)
        subprocess.run(["mosquitto_passwd", "-b", passwd, CLOUD_USER, self.cloud_pass], check=True)
        import pwd
        user = pwd.getpwuid(os.getuid()).pw_name
        lines = [
            "user %s" % user, "per_listener_settings false", "allow_anonymous false",
            "password_file %s" % passwd, "persistence false",
            "log_dest file %s" % os.path.join(d, "mosquitto.log"), "log_type all",
            "listener %d %s" % (cfg.get("port", 8883), cfg["addr"]),
            "cafile %s" % os.path.join(d, "ca.pem"), "certfile %s" % os.path.join(d, "server.pem"),
            "keyfile %s" % os.path.join(d, "server.key"),
            "listener %d 127.0.0.1" % self.cloud_port,
        ]
        if cfg.get("media_port"):
            # The media broker: plain TCP for the device, same users.
            lines.append("listener %d %s" % (cfg["media_port"], cfg["addr"]))
        with open(os.path.join(d, "mosquitto.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        if self.proc:
            return
        self.proc = subprocess.Popen(["mosquitto", "-c", os.path.join(self.dir, "mosquitto.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.cloud_port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("broker did not start")

    def stop(self):
        if not self.proc:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None

    def device_connects(self):
        try:
            with open(os.path.join(self.dir, "mosquitto.log"), errors="replace") as f:
                return sum(1 for line in f if "New client connected" in line and
                           ("u'%s'" % self.cfg["dev_id"]) in line)
        except OSError:
            return 0


MEDIA_OUT_PREFIX = "d/m/o/"


def decode_media(key, payload):
    """The media flow frame: 0x55 0xAA, 4 zero bytes, L (2 bytes), L bytes of AES-128-ECB with
    the local key over id (2), posix (4), step (1), offset (4), len (2) and the data, then a
    CRC-32 of everything before it; big-endian throughout."""
    import struct
    if len(payload) < 12 or payload[0:2] != b"\x55\xaa" or payload[2:6] != b"\0\0\0\0":
        raise ValueError("bad media head")
    blk = struct.unpack(">H", payload[6:8])[0]
    if len(payload) != blk + 12:
        raise ValueError("media frame length %d, L %d" % (len(payload), blk))
    if struct.unpack(">I", payload[8 + blk:])[0] != frame_codec.crc32(payload[:8 + blk]):
        raise ValueError("media crc")
    plain = frame_codec.decrypt(key, payload[8:8 + blk])
    mid, posix, step, offset, n = struct.unpack(">HIBIH", plain[:13])
    if len(plain) != 13 + n:
        raise ValueError("media len %d with %d bytes" % (n, len(plain) - 13))
    return {"id": mid, "posix": posix, "step": step, "offset": offset, "len": n, "data_hex": plain[13:].hex(),
            "block_len": blk}


class Driver:
    def __init__(self, d):
        with open(os.path.join(d, "config.json")) as f:
            self.cfg = json.load(f)
        self.broker = Broker(d, self.cfg)
        self.lock = threading.Lock()
        # Numbering a frame and handing it to the broker are one step, so that frames leave in
        # the order of their numbers even when several threads publish at once (a device with
        # its time check on refuses a seq not above the last it took from the same source).
        self.publish_lock = threading.Lock()
        self.messages = []
        self.seq = 0
        self.phones = {}  # phone id -> RelayPhone
        self.broker.start()
        self.client = mqtt.Client(client_id="cloud-driver-%d" % os.getpid(), protocol=mqtt.MQTTv311)
        self.client.username_pw_set(CLOUD_USER, self.broker.cloud_pass)
        self.client.reconnect_delay_set(0.1, 0.5)
        self.client.on_connect = self.on_connect
        self.client.on_message = self.on_message
        self.client.on_disconnect = lambda *a: self.connected.clear()
        self.connected = threading.Event()
        self.client.connect("127.0.0.1", self.broker.cloud_port, 30)
        self.client.loop_start()
        if not self.connected.wait(10):
            raise RuntimeError("driver could not connect")

    def on_connect(self, client, userdata, flags, rc):
        if rc == 0:
            client.subscribe("smart/device/out/#", qos=1)
            client.subscribe("log/#", qos=1)
            topics = list(self.cfg.get("subscribe", []))
            if self.cfg.get("relay") and MOTO_TOPICS not in topics:
                topics.append(MOTO_TOPICS)  # the answers to the viewers' controls
            for topic in topics:
                client.subscribe(topic, qos=1)
            self.connected.set()

    def on_message(self, client, userdata, msg):
        entry = {"topic": msg.topic, "qos": msg.qos, "frame": False, "text": None, "json": None,
                 "seq": None, "source": None, "error": None, "hex": msg.payload.hex()}
        if msg.topic.startswith(MEDIA_OUT_PREFIX):
            try:
                entry["media"] = decode_media(self.cfg["local_key"], msg.payload)
            except (ValueError, frame_codec.FrameError) as exc:
                entry["error"] = str(exc)
            with self.lock:
                self.messages.append(entry)
            return
        try:
            text, seq, source = frame_codec.decode_full(MQTT_CHANNEL, self.cfg.get("pv", "2.2"),
                                                        self.cfg["local_key"], msg.payload)
            entry.update(frame=True, text=text, seq=seq, source=source)
        except (frame_codec.FrameError, ValueError, UnicodeDecodeError) as exc:
            entry["error"] = str(exc)
            entry["text"] = msg.payload.decode("utf-8", "replace")
        try:
            entry["json"] = json.loads(entry["text"].rstrip("\0"))
        except (ValueError, TypeError, AttributeError):
            pass
        with self.lock:
            self.messages.append(entry)
        self.relay_down(entry.get("json"))

    def relay_down(self, msg):
        """A device signalling message, or its answer to a viewer's control, to the phone it names."""
        if not isinstance(msg, dict) or msg.get("protocol") not in (SIGNAL_PROTOCOL, MOTO_PROTOCOL):
            return
        data = msg.get("data")
        header = data.get("header") if isinstance(data, dict) else None
        to = header.get("to") if isinstance(header, dict) else None
        with self.lock:
            phone = self.phones.get(to)
        if phone:
            phone.send(json.dumps(data, separators=(",", ":")))

    def relay_up(self, text):
        """A phone's signalling text, or a viewer's moto message, to the device."""
        data = json.loads(text)
        with self.lock:
            self.messages.append({"topic": "relay/up", "text": text, "json": data, "frame": False,
                                  "qos": 1, "seq": None, "source": None, "error": None, "hex": ""})
        if isinstance(data, dict) and data.get("protocol") == MOTO_PROTOCOL and isinstance(data.get("data"), dict):
            return self.publish_frame({"protocol": MOTO_PROTOCOL, "data": data["data"]})
        return self.publish_frame({"protocol": SIGNAL_PROTOCOL, "data": data})

    def in_topic(self):
        return "smart/device/in/" + self.cfg["dev_id"]

    def publish_frame(self, req):
        with self.publish_lock:
            with self.lock:
                self.seq += 1
                seq = req.get("seq", self.seq)
                self.seq = max(self.seq, seq)  # later messages stay ahead of the device's replay check
            info, n = self.send(req.get("topic", self.in_topic()), self.frame_for(req, seq), req.get("qos", 1))
        return self.settle(info, n)

    def frame_for(self, req, seq):
        t = req.get("t", int(time.time()))
        version = req.get("version", self.cfg.get("pv", "2.2"))
        key, source = self.cfg["local_key"], req.get("source", 7)
        if "extra" in req or "omit" in req:
            # A message of a shape of the test's own: the whole text is framed as it stands.
            msg = {"protocol": req["protocol"], "t": t, "data": req.get("data", {})}
            msg.update(req.get("extra", {}))
            for k in req.get("omit", []):
                msg.pop(k, None)
            frame = encode_message(version, key, json.dumps(msg, separators=(",", ":")), seq, source)
        else:
            body = json.dumps(req.get("data", {}), separators=(",", ":"))
            frame = frame_codec.encode(MQTT_CHANNEL, version, key, body, req["protocol"], seq, t, source)
        if req.get("tamper"):
            frame = bytearray(frame)
            frame[-1] ^= 0x01
            frame = bytes(frame)
        return frame

    def send(self, topic, payload, qos):
        """Queues a message with the client; the client sends in the order of these calls."""
        return self.client.publish(topic, payload, qos=qos), len(payload)

    @staticmethod
    def settle(info, n):
        info.wait_for_publish(10)
        return {"ok": info.rc == 0, "len": n}

    def publish(self, topic, payload, qos):
        with self.publish_lock:
            info, n = self.send(topic, payload, qos)
        return self.settle(info, n)

    def handle(self, req):
        op = req.get("op")
        if op == "publish":
            return self.publish_frame(req)
        if op == "publish_raw":
            return self.publish(req.get("topic", self.in_topic()), bytes.fromhex(req["hex"]), req.get("qos", 1))
        if op == "take":
            with self.lock:
                out, self.messages = self.messages, []
            return {"messages": out}
        if op == "stop_broker":
            self.broker.stop()
            return {"ok": True}
        if op == "start_broker":
            self.broker.start()
            return {"ok": self.connected.wait(15)}
        if op == "restart_broker":
            self.broker.stop()
            self.broker.start()
            return {"ok": self.connected.wait(15)}
        if op == "clients":
            return {"connects": self.broker.device_connects()}
        return {"error": "unknown op"}


def encode_message(version, key, text, seq, source):
    """A whole message text framed as the cloud sends it (MQTT channel)."""
    family = frame_codec._family(MQTT_CHANNEL, version)
    cipher = frame_codec.encrypt(key, text.encode("utf-8"))
    if family == "text":
        import base64
        b64 = base64.b64encode(cipher).decode("ascii")
        return (version + frame_codec.signature(MQTT_CHANNEL, version, key, b64) + b64).encode("ascii")
    import struct
    rest = struct.pack(">II", seq & 0xFFFFFFFF, source & 0xFFFFFFFF) + cipher
    return version.encode("ascii") + struct.pack(">I", frame_codec.crc32(rest)) + rest


class Control(socketserver.StreamRequestHandler):
    driver = None

    def handle(self):
        for line in self.rfile:
            try:
                answer = self.driver.handle(json.loads(line))
            except Exception as exc:  # the test sees the failure in the answer
                answer = {"error": repr(exc)}
            self.wfile.write((json.dumps(answer) + "\n").encode())
            self.wfile.flush()


class RelayPhone(socketserver.StreamRequestHandler):
    """One phone on the signalling relay."""
    driver = None

    def send(self, text):
        with self.out_lock:
            try:
                self.wfile.write((text + "\n").encode())
                self.wfile.flush()
            except OSError:
                pass

    def handle(self):
        self.out_lock = threading.Lock()
        first = self.rfile.readline()
        try:
            phone_id = str(json.loads(first)["id"])
        except (ValueError, KeyError, TypeError):
            return
        with self.driver.lock:
            self.driver.phones[phone_id] = self
        try:
            for line in self.rfile:
                line = line.decode("utf-8", "replace").strip()
                if not line:
                    continue
                try:
                    self.driver.relay_up(line)
                except (ValueError, RuntimeError):
                    pass  # not JSON: nothing to relay
        finally:
            with self.driver.lock:
                if self.driver.phones.get(phone_id) is self:
                    del self.driver.phones[phone_id]


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    d = sys.argv[1]
    driver = Driver(d)
    Control.driver = driver

    def bye(*_):
        driver.broker.stop()
        os._exit(0)

    signal.signal(signal.SIGTERM, bye)
    if driver.cfg.get("relay"):
        RelayPhone.driver = driver
        relay = Server(("127.0.0.1", 0), RelayPhone)
        threading.Thread(target=relay.serve_forever, daemon=True).start()
        tmp = os.path.join(d, "relay_port.tmp")
        with open(tmp, "w") as f:
            f.write(str(relay.server_address[1]))
        os.replace(tmp, os.path.join(d, "relay_port"))
    srv = Server(("127.0.0.1", 0), Control)
    write_port(d, srv.server_address[1])
    srv.serve_forever()


if __name__ == "__main__":
    main()
