#!/usr/bin/python3
"""The browser viewer's loopback server: serves viewer.html and viewer.js and carries each
page's WebRTC signalling to the monitor through the MQTT stand-in's signalling relay.

Usage (standard library only):
  viewer_server.py --dir DIR --relay-port-file FILE --dev-id ID --local-key-file F
                   --password-file F [--host 127.0.0.1] [--port 0] [--stun stun:IP:PORT]

Writes DIR/port once it listens and prints one line "viewer page: http://HOST:PORT/".
The P2P password and the local key are read from their files when a page makes an offer (the
password file appears once the monitor is online); they sign the offer's "auth" here and never
reach a page, the command line or the log.

HTTP interface of the page (JSON bodies, at most MAX_BODY bytes):
  POST /offer      {"sdp": OFFER}           -> {"id": VIEWER_ID}   opens a relay connection,
                                               sends the offer and its a=candidate lines
  POST /candidate  {"id", "candidate"}      -> {}                  one ICE candidate line
  POST /control    {"id", "type", "value"}  -> {"tid": TID}        a control of the viewer
                                               ("speaker", "mic", "video", "resolution"; value
                                               an integer), sent as a moto message; the
                                               monitor's answer comes with the events
  POST /close      {"id"}                   -> {}                  says goodbye to the monitor
  GET  /events?id=VIEWER_ID&from=N          -> {"messages": [...], "next": M}
       the monitor's messages for that viewer from index N on (answer, candidate, disconnect,
       ...), held up to POLL_WAIT_S when there is none yet.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
STATIC = {"/": ("viewer.html", "text/html; charset=utf-8"),
          "/index.html": ("viewer.html", "text/html; charset=utf-8"),
          "/viewer.js": ("viewer.js", "text/javascript; charset=utf-8")}
MAX_BODY = 64 * 1024
MAX_VIEWERS = 64          # relay connections this server keeps at once
POLL_WAIT_S = 1.0
STALE_S = 60.0            # a page that has not polled for this long has gone
RELAY_WAIT_S = 10.0       # how long an offer waits for the relay's port file
KEY_SEP = ":"             # the device's caller check: key = P2P password + ":" + local key
MOTO_PROTOCOL = 312       # the viewers' controls and the monitor's answers
CONTROLS = ("speaker", "mic", "video", "resolution")


def read_secret(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


def caller_auth(password, local_key, dev_id):
    """The "auth" of an offer: Base64 of HMAC-SHA256 over the device id (the sub-device id when
    one is named, none here) keyed with the P2P password, ":" and the local key."""
    key = (password + KEY_SEP + local_key).encode()
    return base64.b64encode(hmac.new(key, dev_id.encode(), hashlib.sha256).digest()).decode()


class Viewer:
    """One page's relay connection and the monitor's messages for it."""

    def __init__(self, vid, sock):
        self.id = vid
        self.session = "%s-%s" % (vid, secrets.token_hex(6))
        self.trace = secrets.token_hex(8)
        self.sock = sock
        self.out_lock = threading.Lock()
        self.cond = threading.Condition()
        self.messages = []
        self.closed = False
        self.last_seen = time.monotonic()
        self.tids = 0  # controls sent so far

    def send(self, text):
        with self.out_lock:
            self.sock.sendall((text + "\n").encode())

    def read_loop(self):
        f = self.sock.makefile("rb")
        try:
            for line in f:
                try:
                    msg = json.loads(line.decode("utf-8", "replace"))
                except ValueError:
                    continue
                if isinstance(msg, dict):
                    with self.cond:
                        self.messages.append(msg)
                        self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_from(self, start, limit_s):
        with self.cond:
            self.last_seen = time.monotonic()
            end = time.monotonic() + limit_s
            while len(self.messages) <= start and not self.closed and time.monotonic() < end:
                self.cond.wait(max(0.0, end - time.monotonic()))
            return self.messages[start:], len(self.messages)

    def shut(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Hub:
    """The viewers of this server and the way to the monitor."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.viewers = {}
        self.count = 0

    def relay_port(self):
        end = time.monotonic() + RELAY_WAIT_S
        while True:
            try:
                with open(self.args.relay_port_file, encoding="utf-8") as f:
                    return int(f.read().strip())
            except (OSError, ValueError):
                if time.monotonic() > end:
                    raise RuntimeError("no signalling relay")
                time.sleep(0.1)

    def header(self, v, kind):
        return {"from": v.id, "to": self.args.dev_id, "sessionid": v.session, "path": "mqtt",
                "trace_id": v.trace, "sub_dev_id": "", "moto_id": "", "type": kind}

    def prune(self):
        """Forgets viewers whose relay connection ended or whose page stopped polling."""
        now = time.monotonic()
        with self.lock:
            gone = [v for v in self.viewers.values() if v.closed or now - v.last_seen > STALE_S]
            for v in gone:
                del self.viewers[v.id]
        for v in gone:
            v.shut()

    def open(self, sdp):
        self.prune()
        with self.lock:
            if len(self.viewers) >= MAX_VIEWERS:
                raise RuntimeError("too many viewers")
            self.count += 1
            vid = "web-%d" % self.count
        try:
            auth = caller_auth(read_secret(self.args.password_file), read_secret(self.args.local_key_file),
                               self.args.dev_id)
        except OSError:
            raise RuntimeError("the monitor's P2P password is not there yet") from None
        sock = socket.create_connection(("127.0.0.1", self.relay_port()), timeout=10)
        sock.settimeout(None)
        v = Viewer(vid, sock)
        v.send(json.dumps({"id": vid}))
        threading.Thread(target=v.read_loop, daemon=True).start()
        with self.lock:
            self.viewers[vid] = v
        offer = {"header": self.header(v, "offer"),
                 "msg": {"mode": "webrtc", "sdp": sdp, "token": [{"urls": self.args.stun}], "auth": auth}}
        v.send(json.dumps(offer, separators=(",", ":")))
        # The library takes candidates as messages of their own, not from the offer's text.
        for line in sdp.splitlines():
            if line.startswith("a=candidate:"):
                self.candidate(v, line)
        return v

    def get(self, vid):
        with self.lock:
            return self.viewers.get(vid)

    def candidate(self, v, line):
        # The library takes the SDP attribute form, "a=candidate:...".
        if not line.startswith("a="):
            line = "a=" + line
        v.send(json.dumps({"header": self.header(v, "candidate"), "msg": {"candidate": line}},
                          separators=(",", ":")))

    def control(self, v, kind, value):
        """A control of the viewer's session as the cloud's moto service carries it; its tid."""
        with self.lock:
            v.tids += 1
            tid = "%s-%d" % (v.id, v.tids)
        header = {"type": kind, "from": v.id, "to": self.args.dev_id, "sessionId": v.session, "moto_id": "",
                  "tid": tid, "sub_dev_id": ""}
        msg = {"header": header, "msg": {"mode": "webrtc", "cmdValue": value}}
        v.send(json.dumps({"protocol": MOTO_PROTOCOL, "data": msg}, separators=(",", ":")))
        return tid

    def close(self, v):
        try:
            v.send(json.dumps({"header": self.header(v, "disconnect"),
                               "msg": {"close_reason_local": 0, "close_reason": 0}}, separators=(",", ":")))
        except OSError:
            pass
        with self.lock:
            self.viewers.pop(v.id, None)
        v.shut()


class Handler(BaseHTTPRequestHandler):
    hub = None
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass  # requests carry nothing worth a line; errors answer the page

    def reply(self, code, obj=None, body=None, ctype="application/json"):
        data = body if body is not None else json.dumps(obj if obj is not None else {}).encode()
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        try:
            n = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            n = -1
        if n < 0 or n > MAX_BODY:
            self.close_connection = True  # the body stays unread: the connection cannot go on
            return None
        try:
            obj = json.loads(self.rfile.read(n) or b"{}")
        except ValueError:
            return None
        return obj if isinstance(obj, dict) else None

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path in STATIC:
            name, ctype = STATIC[url.path]
            with open(os.path.join(HERE, name), "rb") as f:
                self.reply(200, body=f.read(), ctype=ctype)
            return
        if url.path == "/events":
            q = urllib.parse.parse_qs(url.query)
            v = self.hub.get(q.get("id", [""])[0])
            try:
                start = max(0, int(q.get("from", ["0"])[0]))
            except ValueError:
                start = -1
            if not v or start < 0:
                self.reply(404, {"error": "no such viewer"})
                return
            msgs, nxt = v.wait_from(start, POLL_WAIT_S)
            self.reply(200, {"messages": msgs, "next": nxt, "relay_closed": v.closed})
            return
        self.reply(404, {"error": "not found"})

    def do_POST(self):
        req = self.body()
        if req is None:
            self.reply(400, {"error": "bad request"})
            return
        path = urllib.parse.urlsplit(self.path).path
        if path == "/offer":
            sdp = req.get("sdp")
            if not isinstance(sdp, str) or not sdp.startswith("v=0"):
                self.reply(400, {"error": "no offer"})
                return
            try:
                v = self.hub.open(sdp)
            except (OSError, RuntimeError) as exc:
                self.reply(503, {"error": str(exc) if isinstance(exc, RuntimeError) else "relay unreachable"})
                return
            self.reply(200, {"id": v.id})
            return
        v = self.hub.get(req.get("id", "")) if isinstance(req.get("id"), str) else None
        if not v:
            self.reply(404, {"error": "no such viewer"})
            return
        answer = {}
        try:
            if path == "/candidate" and isinstance(req.get("candidate"), str) and req["candidate"]:
                self.hub.candidate(v, req["candidate"])
            elif path == "/control" and req.get("type") in CONTROLS and type(req.get("value")) is int:
                answer["tid"] = self.hub.control(v, req["type"], req["value"])
            elif path == "/close":
                self.hub.close(v)
            else:
                self.reply(400, {"error": "bad request"})
                return
        except OSError:
            self.reply(503, {"error": "relay closed"})
            return
        self.reply(200, answer)


def parse_args(argv):
    p = argparse.ArgumentParser(description="the browser viewer's loopback server")
    p.add_argument("--dir", required=True)
    p.add_argument("--relay-port-file", required=True)
    p.add_argument("--dev-id", required=True)
    p.add_argument("--local-key-file", required=True)
    p.add_argument("--password-file", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    # The monitor opens its ICE socket for the STUN address of the offer; on one network the
    # host candidates suffice, so an address where no STUN server answers does.
    p.add_argument("--stun", default="stun:127.0.0.1:3478")
    return p.parse_args(argv)


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A browser that closed its page mid-answer is no fault of the server's: no traceback.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main(argv):
    args = parse_args(argv)
    Handler.hub = Hub(args)
    srv = Server((args.host, args.port), Handler)
    srv.daemon_threads = True
    host, port = srv.server_address[:2]
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(args.dir, "port"))
    shown = "[%s]" % host if ":" in host else host
    print("viewer page: http://%s:%d/" % (shown, port), flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
