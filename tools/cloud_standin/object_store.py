#!/usr/bin/python3
"""Stand-in for the cloud's object storage (OSS, S3, Azure Blob), for tests on loopback.

    /usr/bin/python3 object_store.py DIR HOST...

Serves HTTPS on a free loopback port with a certificate for the given host names (the
"bucket.endpoint" names, without port) from a test CA of its own (DIR/ca.pem, also as base64
in DIR/ca.b64: the form "vamo.device.domain.certificate.get" hands out). That CA is not the
cloud stand-in's, so a device reaches this store only with the per-host CA list.

PUT stores the object, GET returns it; both are checked the way the provider checks them,
written from the providers' published signing rules:
  s3     PUT: Signature Version 4 header auth, recomputed with botocore's S3SigV4Auth over the
       headers the request names in SignedHeaders; x-amz-date within 15 min of now.
       GET: presigned URL (query auth), recomputed with botocore's S3SigV4QueryAuth; expired
       after X-Amz-Date + X-Amz-Expires.
  oss    PUT: "Authorization: OSS ak:sig", HMAC-SHA1 over verb, Content-MD5, Content-Type,
       Date, the x-oss-* headers and "/bucket/object"; Date within 15 min of now.
       GET: query form Expires, OSSAccessKeyId, Signature (security-token a sub-resource).
  azure  the shared-access query must hold every member of the configured token; the token
       must carry sv and an se not in the past; PUT needs x-ms-blob-type BlockBlob and, when
       x-ms-version is sent, the token's sv.
A wrong signature, key or token gives 403, an expired one 403, a missing required header 400.

Control by files in DIR:
  config.json  read before each request:
               {"provider": "s3"|"oss"|"azure", "ak", "sk", "token", "region",
                "now": POSIX seconds (optional: the clock the checks use; default the host's)}
               ("ak" is the account for "azure", "token" its shared-access query text "?sv=...")
  requests.jsonl  one line per request: method, host, path, provider, check ("ok" or why
               refused), status, content_type, size, header names. No query texts, header
               values or secrets.
  hold_puts    while it exists, a PUT that has arrived waits (at most HOLD_LIMIT_S) before it
               is checked and answered: an upload that takes as long as the test wants.
  puts_arrived one line per PUT as it arrives, before any hold.
  objects/<host>/<path>  the stored objects (bytes as received).
The port is written to DIR/port once listening.
"""
import base64
import datetime
import email.utils
import hashlib
import hmac
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from standin_tls import make_certs, serve_https

SKEW_S = 15 * 60  # the providers' allowed clock difference for header-signed requests
HOLD_LIMIT_S = 60  # a test that forgets its hold still ends
SIGV4_TIME = "%Y%m%dT%H%M%SZ"


def same(a, b):
    return hmac.compare_digest(str(a).encode(), str(b).encode())


# ---- S3 (Signature Version 4, botocore's signer) ----

def s3_auth_fields(value):
    if not value.startswith("AWS4-HMAC-SHA256 "):
        return None
    fields = {}
    for part in value[len("AWS4-HMAC-SHA256 "):].split(","):
        k, _, v = part.strip().partition("=")
        fields[k] = v
    return fields if {"Credential", "SignedHeaders", "Signature"} <= set(fields) else None


def s3_check_scope(cfg, scope, stamp):
    parts = scope.split("/")
    if len(parts) != 5 or parts[3] != "s3" or parts[4] != "aws4_request":
        return "credential scope"
    if not same(parts[0], cfg.get("ak", "")):
        return "access key"
    if parts[1] != stamp[:8] or parts[2] != cfg.get("region", ""):
        return "scope date or region"
    return None


def s3_put(cfg, req, now):
    fields = s3_auth_fields(req.headers.get("Authorization", ""))
    if not fields:
        return 403, "no sigv4 authorization"
    stamp = req.headers.get("x-amz-date", "")
    try:
        t = datetime.datetime.strptime(stamp, SIGV4_TIME).replace(tzinfo=datetime.timezone.utc).timestamp()
    except ValueError:
        return 403, "x-amz-date"
    if abs(t - now) > SKEW_S:
        return 403, "request time too skewed"
    why = s3_check_scope(cfg, fields["Credential"], stamp)
    if why:
        return 403, why
    if not same(req.headers.get("x-amz-security-token", ""), cfg.get("token", "")):
        return 403, "security token"
    signed = fields["SignedHeaders"].split(";")
    if "host" not in signed or "x-amz-date" not in signed:
        return 403, "signed headers"
    headers = {}
    for h in signed:
        if req.headers.get(h) is None:
            return 403, "signed header missing: " + h
        headers[h] = req.headers.get(h)
    aws = AWSRequest(method="PUT", url="https://%s%s" % (req.headers.get("Host"), req.url_path), headers=headers)
    aws.context["timestamp"] = stamp
    signer = S3SigV4Auth(Credentials(cfg.get("ak", ""), cfg.get("sk", ""), cfg.get("token")), "s3",
                         cfg.get("region", ""))
    canonical = signer.canonical_request(aws)
    want = signer.signature(signer.string_to_sign(aws, canonical), aws)
    if not same(want, fields["Signature"]):
        return 403, "signature"
    return 200, "ok"


def s3_get(cfg, req, now):
    q = req.query
    if "X-Amz-Signature" not in q:
        return 403, "no presigned query"
    if q.get("X-Amz-Algorithm") != "AWS4-HMAC-SHA256" or q.get("X-Amz-SignedHeaders") != "host":
        return 403, "algorithm or signed headers"
    stamp = q.get("X-Amz-Date", "")
    try:
        t = datetime.datetime.strptime(stamp, SIGV4_TIME).replace(tzinfo=datetime.timezone.utc).timestamp()
        expires = int(q.get("X-Amz-Expires", ""))
    except ValueError:
        return 403, "date or expires"
    if not 1 <= expires <= 604800:
        return 403, "expires out of range"
    if now > t + expires:
        return 403, "expired"
    if now < t - SKEW_S:
        return 403, "request time too skewed"
    why = s3_check_scope(cfg, q.get("X-Amz-Credential", ""), stamp)
    if why:
        return 403, why
    if not same(q.get("X-Amz-Security-Token", ""), cfg.get("token", "")):
        return 403, "security token"
    params = [(k, v) for k, v in req.query_pairs if k != "X-Amz-Signature"]
    aws = AWSRequest(method="GET", url="https://%s%s" % (req.headers.get("Host"), req.url_path),
                     headers={"host": req.headers.get("Host")}, params=params)
    aws.context["timestamp"] = stamp
    signer = S3SigV4QueryAuth(Credentials(cfg.get("ak", ""), cfg.get("sk", ""), cfg.get("token")), "s3",
                              cfg.get("region", ""), expires=expires)
    canonical = signer.canonical_request(aws)
    want = signer.signature(signer.string_to_sign(aws, canonical), aws)
    if not same(want, q["X-Amz-Signature"]):
        return 403, "signature"
    return 200, "ok"


# ---- OSS (HMAC-SHA1) ----

def oss_sign(sk, text):
    return base64.b64encode(hmac.new(sk.encode(), text.encode(), hashlib.sha1).digest()).decode()


def oss_bucket(req):
    return req.host.split(".", 1)[0]


def oss_put(cfg, req, now):
    auth = req.headers.get("Authorization", "")
    if not auth.startswith("OSS ") or ":" not in auth:
        return 403, "no oss authorization"
    ak, _, sig = auth[4:].rpartition(":")
    if not same(ak, cfg.get("ak", "")):
        return 403, "access key"
    date = req.headers.get("Date", "")
    try:
        t = email.utils.parsedate_to_datetime(date).timestamp()
    except (TypeError, ValueError):
        return 403, "date"
    if abs(t - now) > SKEW_S:
        return 403, "request time too skewed"
    if not same(req.headers.get("x-oss-security-token", ""), cfg.get("token", "")):
        return 403, "security token"
    oss_headers = sorted((k.lower(), v.strip()) for k, v in req.headers.items() if k.lower().startswith("x-oss-"))
    text = "\n".join(["PUT", req.headers.get("Content-MD5", ""), req.headers.get("Content-Type", ""), date, ""])
    text += "".join("%s:%s\n" % kv for kv in oss_headers)
    text += "/%s%s" % (oss_bucket(req), urllib.parse.unquote(req.url_path))
    if not same(oss_sign(cfg.get("sk", ""), text), sig):
        return 403, "signature"
    return 200, "ok"


def oss_get(cfg, req, now):
    q = req.query
    if not {"Expires", "OSSAccessKeyId", "Signature"} <= set(q):
        return 403, "no signed query"
    if not same(q["OSSAccessKeyId"], cfg.get("ak", "")):
        return 403, "access key"
    try:
        expires = int(q["Expires"])
    except ValueError:
        return 403, "expires"
    if now > expires:
        return 403, "expired"
    resource = "/%s%s" % (oss_bucket(req), urllib.parse.unquote(req.url_path))
    if "security-token" in q:  # a sub-resource: part of the signed resource
        if not same(q["security-token"], cfg.get("token", "")):
            return 403, "security token"
        resource += "?security-token=" + q["security-token"]
    text = "GET\n\n\n%d\n%s" % (expires, resource)
    if not same(oss_sign(cfg.get("sk", ""), text), q["Signature"]):
        return 403, "signature"
    return 200, "ok"


# ---- Azure Blob (shared-access token) ----

def azure_check(cfg, req, now, put):
    token = cfg.get("token", "").lstrip("?")
    want = urllib.parse.parse_qs(token, keep_blank_values=True)
    got = urllib.parse.parse_qs(req.raw_query, keep_blank_values=True)
    if not req.host.startswith(cfg.get("ak", "") + "."):
        return 403, "account"
    for k, v in want.items():
        if k not in got or not same(got[k][0], v[0]):
            return 403, "shared-access token"
    if "sv" not in want or "sig" not in want:
        return 403, "shared-access token not well formed"
    se = want.get("se", [""])[0]
    if se:
        try:
            end = datetime.datetime.strptime(se, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
        except ValueError:
            return 403, "shared-access token not well formed"
        if now > end:
            return 403, "expired"
    if put:
        if req.headers.get("x-ms-blob-type") != "BlockBlob":
            return 400, "x-ms-blob-type"
        version = req.headers.get("x-ms-version")
        if version is not None and version != want["sv"][0]:
            return 400, "x-ms-version"
    return 200, "ok"


CHECKS = {
    "s3": (s3_put, s3_get),
    "oss": (oss_put, oss_get),
    "azure": (lambda c, r, n: azure_check(c, r, n, True), lambda c, r, n: azure_check(c, r, n, False)),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    dir = None
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def config(self):
        try:
            with open(os.path.join(self.dir, "config.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def parse(self):
        parts = urllib.parse.urlsplit(self.path)
        self.url_path = parts.path
        self.raw_query = parts.query
        self.query_pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        self.query = dict(self.query_pairs)
        self.host = (self.headers.get("Host") or "").rsplit(":", 1)[0] if ":" in (
            self.headers.get("Host") or "") else (self.headers.get("Host") or "")

    def object_file(self):
        path = urllib.parse.unquote(self.url_path)
        if not path.startswith("/") or ".." in path.split("/") or "\0" in path or not self.host or \
                "/" in self.host or self.host.startswith("."):
            return None
        return os.path.join(self.dir, "objects", self.host, path.lstrip("/"))

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                n = int(self.rfile.readline().split(b";")[0], 16)
                if n == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(n)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def reply(self, status, body=b"", content_type=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def record(self, cfg, check, status, size):
        entry = {"method": self.command, "host": self.host, "path": urllib.parse.unquote(self.url_path),
                 "provider": cfg.get("provider", ""), "check": check, "status": status,
                 "content_type": self.headers.get("Content-Type", ""), "size": size,
                 "headers": sorted(k.lower() for k in self.headers.keys())}
        with self.lock:
            with open(os.path.join(self.dir, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")

    def hold(self):
        with self.lock:
            with open(os.path.join(self.dir, "puts_arrived"), "a") as f:
                f.write(urllib.parse.unquote(self.url_path) + "\n")
        end = time.monotonic() + HOLD_LIMIT_S
        while os.path.exists(os.path.join(self.dir, "hold_puts")) and time.monotonic() < end:
            time.sleep(0.01)

    def handle_one(self, put):
        self.parse()
        body = self.read_body() if put else b""
        if put:
            self.hold()
        cfg = self.config()
        now = float(cfg["now"]) if "now" in cfg else time.time()
        checks = CHECKS.get(cfg.get("provider"))
        status, check = (checks[0 if put else 1](cfg, self, now) if checks else (403, "no provider configured"))
        target = self.object_file()
        if status == 200 and target is None:
            status, check = 400, "object path"
        data = b""
        if status == 200 and put:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target + ".part", "wb") as f:
                f.write(body)
            os.replace(target + ".part", target)
        elif status == 200:
            try:
                with open(target, "rb") as f:
                    data = f.read()
            except OSError:
                status, check = 404, "no such object"
        self.record(cfg, check, status, len(body) if put else len(data))
        if status != 200:
            self.reply(status, ("<Error><Code>%d</Code><Message>%s</Message></Error>" % (status, check)).encode(),
                       "application/xml")
        elif put:
            self.reply(200)
        else:
            self.reply(200, data, "application/octet-stream")

    def do_PUT(self):
        self.handle_one(True)

    def do_GET(self):
        self.handle_one(False)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    d = sys.argv[1]
    hosts = sys.argv[2:] or ["bucket.obj.test"]
    os.makedirs(os.path.join(d, "objects"), exist_ok=True)
    pem = make_certs(d, hosts, "object store root")
    with open(os.path.join(d, "ca.b64"), "w") as f:
        f.write(base64.b64encode(pem).decode())
    Handler.dir = d
    serve_https(d, Server(("127.0.0.1", 0), Handler))


if __name__ == "__main__":
    main()
