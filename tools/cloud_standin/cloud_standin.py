#!/usr/bin/python3
"""Stand-in for the cloud's HTTPS API, for tests on loopback.

Serves HTTPS with a certificate from a test CA it makes at start (written to DIR/ca.pem) for
the host names it is given. Each action POST is checked: the query's MD5 signature, the
AES-128-ECB body (upper-case hex after "data="), and the "t" member appended last to the
body with the query's "t". Replies are encrypted and signed the way the device checks them.

Control is by files in DIR:
  config.json  device identity and answers (read at start):
               {"dev_id","sec_key","uuid","auth_key","dbauth_key","time","results":{action: result}}
               ("time" is the "t" of the replies; without it, the machine's clock at each reply)
               ("{port}" in a result becomes the port this server listens on)
               optional "listen": {"addr", "port"}: where to listen (default 127.0.0.1 on a
               free port), for a world whose unit reaches the cloud at its usual port
               optional "plain": true: the same API also over plain http on another free
               loopback port, written to DIR/plain_port before DIR/port
  faults.json  read before each request: {action or "*" or "file": {"kind": ..., ...}}
               kinds: bad_sign, error (errorCode, errorMsg), plain (e:false), cut, silence,
               chunked, wrong_time (t), no_range (files), cut_at (files: bytes before cutting)
               a fault with "once": true is removed after use; a list is used up in order
               ({} for a request without a fault).
  requests.jsonl  one line per request: action, checks passed, the decrypted body (parsed, and
               as its text in "plain").
  results.json read before each request: {action: result} replaces the configured result
               (null: a reply without a result).
  p2p_password written for each accepted "vamo.device.ipc.password.update": the password the
               device reported (owner-only), for the phone's side of a test.
  time         read before each request when present: the "t" of the replies (a test that
               moves the device's clock keeps the cloud's with it).
  timers.json  read before each timer request: {"lastFetchTime": N, "timers": [item, ...]};
               "vamo.device.timer.count" answers its count and lastFetchTime, and
               "vamo.device.timer.get" the page the body's "offset" and "limit" ask for.
Files are served from DIR/files/<name> at GET /files/<name>, with Range support.
The port is written to DIR/port once listening.
"""
import base64
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from standin_tls import make_certs, serve_https, write_port

AUTH_KEY_ACTIONS = {"vamo.device.config.get", "vamo.device.active", "vamo.device.qrcode.info.get"}
DBAUTH_ACTION = "vamo.device.dbauth"

URL_SET = {"httpUrl": "http://api.test/api.json", "httpsUrl": "https://api.test/api.json",
           "httpsPSKUrl": "https://psk.test/api.json", "mqttsUrl": "mqtts.test:8883", "mqttUrl": "mqtt.test:1883",
           "mediaMqttUrl": "media.test:8883", "stdTimeZone": "+02:00", "dstIntervals": [[1711846800, 1729994400]]}

DEFAULT_RESULTS = {
    "vamo.device.config.get": URL_SET,
    "vamo.device.region.config.get": URL_SET,
    "vamo.device.active": {"devId": "dev0001", "secKey": "sec0123456789abcdef", "localKey": "loc0123456789abc",
                           "schemaId": "s1", "schema": "[]", "skillResult": {"p2pId": "p2p-1"}},
    "vamo.device.upgrade.get": {"version": "1.2.3", "size": "1024", "url": "", "httpsUrl": "", "hmac": "",
                                "type": 0},
    "vamo.device.upgrade.silent.get": {"version": "1.2.3", "size": "1024", "url": "", "httpsUrl": "",
                                       "hmac": "", "type": 0},
    # The same zone as the configuration: a different one would step the unit's clock at the sync.
    "vamo.device.dynamic.config.get": {"config": {"stdTimeZone": URL_SET["stdTimeZone"],
                                                  "dstIntervals": URL_SET["dstIntervals"]},
                                       "ackId": "ack-1", "validTime": 1800},
    "vamo.device.timer.count": {"count": 0, "lastFetchTime": 0},
    "vamo.device.timer.get": {"timers": []},
    "vamo.device.restriction.config.get": {"storage": 1, "mtu": 1400},
    "vamo.device.domain.certificate.get": "Q0VSVA==",
    "vamo.device.ipc.storage.secret.get": {"encryptKey": "enc0123456789abc"},
    "vamo.device.token.create": {"token": "tok-pair"},
    "vamo.device.qrcode.info.get": {"shortUrl": "https://q.test/abc"},
    "vamo.device.storage.config.get": {"type": "Motion"},
    "vamo.device.ipc.p2p.config.get": {"initStr": "INITSTR-0123456789", "crcKey": "crc012345",
                                       "p2pKey": "p2pkey0123456789", "p2pId": "P2PID-000001",
                                       "wakeupServerKey": "wkey0123456789",
                                       "wakeupServerList": ["wake1.test", "wake2.test", "wake3.test"], "type": 4},
}

P2P_PASSWORD_ACTION = "vamo.device.ipc.password.update"
P2P_PASSWORD_FILE = "p2p_password"  # the password the cloud accepted last, for the phone's side


def key16(key):
    k = key.encode()[:16]
    return k + b"\0" * (16 - len(k))


def aes_enc(key, data):
    p = padding.PKCS7(128).padder()
    data = p.update(data) + p.finalize()
    e = Cipher(algorithms.AES(key16(key)), modes.ECB()).encryptor()
    return e.update(data) + e.finalize()


def aes_dec(key, data):
    d = Cipher(algorithms.AES(key16(key)), modes.ECB()).decryptor()
    out = d.update(data) + d.finalize()
    u = padding.PKCS7(128).unpadder()
    return u.update(out) + u.finalize()


class State:
    def __init__(self, d):
        self.dir = d
        self.lock = threading.Lock()
        with open(os.path.join(d, "config.json")) as f:
            self.cfg = json.load(f)

    def fault(self, name):
        path = os.path.join(self.dir, "faults.json")
        with self.lock:
            try:
                with open(path) as f:
                    faults = json.load(f)
            except (OSError, ValueError):
                return None
            fault = faults.get(name) or (faults.get("*") if name != "file" else None)
            if isinstance(fault, list):  # a list is used up in order, one entry per request
                queue = fault
                fault = queue.pop(0) if queue else None
                with open(path + ".tmp", "w") as f:
                    json.dump(faults, f)
                os.replace(path + ".tmp", path)
            elif fault and fault.get("once"):
                for k in [k for k, v in faults.items() if v is fault]:
                    del faults[k]
                with open(path + ".tmp", "w") as f:
                    json.dump(faults, f)
                os.replace(path + ".tmp", path)
            return fault

    def read_json(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def result(self, action, body):
        """The result of an action: the timer list's count or page, an override, or the
        configured or default result."""
        timers = self.read_json("timers.json") if action.startswith("vamo.device.timer.") else None
        if timers is not None and action == "vamo.device.timer.count":
            return {"count": len(timers.get("timers", [])), "lastFetchTime": timers.get("lastFetchTime", 0)}
        if timers is not None and action == "vamo.device.timer.get":
            offset = int((body or {}).get("offset", 0))
            limit = int((body or {}).get("limit", 0))
            return {"timers": timers.get("timers", [])[offset:offset + limit]}
        overrides = self.read_json("results.json") or {}
        if action in overrides:
            return overrides[action]
        return self.cfg.get("results", {}).get(action, DEFAULT_RESULTS.get(action))

    def keep_p2p_password(self, body):
        """The password the device reported, owner-only in DIR, replaced whole."""
        pw = (body or {}).get("password")
        if not isinstance(pw, str):
            return
        path = os.path.join(self.dir, P2P_PASSWORD_FILE)
        fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(pw)
        os.replace(path + ".tmp", path)

    def record(self, entry):
        with self.lock:
            with open(os.path.join(self.dir, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, headers=(), fault=None):
        kind = fault.get("kind") if fault else None
        if kind == "silence":
            time.sleep(float(fault.get("seconds", 15)))
            self.close_connection = True
            return
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if kind == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if kind == "cut":
            self.wfile.write(body[:len(body) // 2])
            self.close_connection = True
            return
        self.wfile.write(body)
        self.close_connection = True

    # ---- files with Range ----
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if not path.startswith("/files/") or "/" in path[7:] or ".." in path:
            self.send_body(404, b"")
            return
        try:
            with open(os.path.join(self.state.dir, "files", path[7:]), "rb") as f:
                data = f.read()
        except OSError:
            self.send_body(404, b"")
            return
        fault = self.state.fault("file")
        rng = self.headers.get("Range")
        self.state.record({"file": path[7:], "range": rng})
        kind = fault.get("kind") if fault else None
        if kind == "no_range" and rng:
            self.send_body(206, data, [("Accept-Ranges", "none")])
            return
        status, headers, body = 200, [("Accept-Ranges", "bytes")], data
        if rng and rng.startswith("bytes="):
            a, b = rng[6:].split("-")
            a, b = int(a), min(int(b), len(data) - 1)
            body = data[a:b + 1]
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (a, b, len(data))))
        if kind == "cut_at":
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:int(fault["bytes"])])
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_body(status, body, headers)

    # ---- actions ----
    def do_POST(self):
        cfg = self.state.cfg
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("ascii", "replace")
        query = urllib.parse.urlsplit(self.path).query
        pairs = [(p.split("=", 1) + [""])[:2] for p in query.split("&") if p]
        params = dict((k, v) for k, v in pairs)
        action = params.get("a", "")
        entry = {"action": action, "params": params, "form": self.headers.get("Content-Type", ""),
                 "host": self.headers.get("Host", ""), "path": urllib.parse.urlsplit(self.path).path}
        if action in AUTH_KEY_ACTIONS:
            key = cfg["auth_key"]
            entry["ids_ok"] = params.get("uuid") == cfg["uuid"] and "devId" not in params
        elif action == DBAUTH_ACTION:
            key = cfg.get("dbauth_key", "")
            entry["ids_ok"] = "devId" not in params and "uuid" not in params
        else:
            key = cfg["sec_key"]
            entry["ids_ok"] = params.get("devId") == cfg["dev_id"]
        # The signature: sorted key=value texts each followed by "||", then the key; sign last.
        signed = [p for p in pairs if p[0] != "sign"]
        text = "".join("%s=%s||" % (k, v) for k, v in sorted(signed, key=lambda p: p[0].encode())) + key
        entry["sign_ok"] = (bool(pairs) and pairs[-1][0] == "sign" and
                            pairs[-1][1] == hashlib.md5(text.encode()).hexdigest() and
                            [p[0] for p in signed] == sorted(p[0] for p in signed))
        body = None
        try:
            if not raw.startswith("data=") or raw[5:] != raw[5:].upper():
                raise ValueError("form")
            plain = aes_dec(key, bytes.fromhex(raw[5:])).decode()
            entry["plain"] = plain
            body = json.loads(plain)
            entry["body_ok"] = plain.endswith('"t":%s}' % params.get("t")) and list(body)[-1] == "t"
        except (ValueError, UnicodeDecodeError):
            entry["body_ok"] = False
        entry["body"] = body
        self.state.record(entry)
        fault = self.state.fault(action)
        kind = fault.get("kind") if fault else None
        if not (entry["sign_ok"] and entry["body_ok"]):
            self.send_body(200, json.dumps({"success": False, "errorCode": "signature error"}).encode())
            return
        base = self.state.read_json("time")
        if not isinstance(base, (int, float)):
            base = cfg.get("time", time.time())
        base = int(base)
        now = int(fault.get("t", base)) if kind == "wrong_time" else base
        if kind == "error":
            inner = {"success": False, "errorCode": fault.get("errorCode", "X"), "t": now}
            if "errorMsg" in fault:
                inner["errorMsg"] = fault["errorMsg"]
        else:
            inner = {"success": True, "t": now}
            if action == P2P_PASSWORD_ACTION:
                self.state.keep_p2p_password(body)
            result = self.state.result(action, body)
            if result is not None:
                # "{port}" in a configured result names this server's own port (URLs that
                # lead back here).
                inner["result"] = json.loads(json.dumps(result).replace("{port}", str(self.server.server_address[1])))
        if kind == "plain":
            inner["e"] = False
            reply = inner
        else:
            enc = base64.b64encode(aes_enc(key, json.dumps(inner).encode())).decode()
            sign = hashlib.md5(("result=%s||t=%d||%s" % (enc, now, key)).encode()).hexdigest()[8:24]
            if kind == "bad_sign":
                sign = "0" * 16
            reply = {"result": enc, "t": now, "sign": sign, "success": True}
        self.send_body(200, json.dumps(reply).encode(), [("Content-Type", "application/json")], fault)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    d = sys.argv[1]
    hosts = sys.argv[2:] or ["cloud.test"]
    make_certs(d, hosts, "stand-in root")
    Handler.state = State(d)
    listen = Handler.state.cfg.get("listen") or {}
    if Handler.state.cfg.get("plain"):
        plain = Server(("127.0.0.1", 0), Handler)
        write_port(d, plain.server_address[1], "plain_port")
        threading.Thread(target=plain.serve_forever, daemon=True).start()
    serve_https(d, Server((listen.get("addr", "127.0.0.1"), int(listen.get("port", 0))), Handler))


if __name__ == "__main__":
    main()
