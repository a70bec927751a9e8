#!/usr/bin/python3
"""The object-store stand-in's own checks, against requests signed by botocore's full signers
(S3) and by the providers' published forms (OSS, Azure): the right signature is taken and
stored, a wrong secret, an expired URL or a missing header is refused. Run: object_store_check.py
OBJECT_STORE_SCRIPT. Prints "N passed, N failed"."""
import base64
import datetime
import email.utils
import hashlib
import hmac
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HOSTS = ["bkt.obj.test", "acct.blob.test"]
RESULTS = [0, 0]


def check(name, cond):
    RESULTS[0 if cond else 1] += 1
    if not cond:
        print("FAILED:", name)


class Store:
    def __init__(self, script):
        self.dir = tempfile.mkdtemp(prefix="objstore-check-")
        self.proc = subprocess.Popen(["/usr/bin/python3", script, self.dir] + HOSTS)
        for _ in range(500):
            if os.path.exists(os.path.join(self.dir, "port")):
                break
            time.sleep(0.02)
        with open(os.path.join(self.dir, "port")) as f:
            self.port = int(f.read())
        self.ctx = ssl.create_default_context(cafile=os.path.join(self.dir, "ca.pem"))
        self.sent = 0

    def config(self, **cfg):
        with open(os.path.join(self.dir, "config.json.part"), "w") as f:
            json.dump(cfg, f)
        os.replace(os.path.join(self.dir, "config.json.part"), os.path.join(self.dir, "config.json"))

    def send(self, host, method, path_query, headers, body=b""):
        self.sent += 1
        c = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.ctx, timeout=10)
        c.sock = self.ctx.wrap_socket(__import__("socket").create_connection(("127.0.0.1", self.port)),
                                      server_hostname=host)
        c.putrequest(method, path_query, skip_host=True, skip_accept_encoding=True)
        c.putheader("Host", "%s:%d" % (host, self.port))
        for k, v in headers.items():
            c.putheader(k, v)
        c.putheader("Content-Length", str(len(body)))
        c.endheaders(body)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def records(self):
        with open(os.path.join(self.dir, "requests.jsonl")) as f:
            return [json.loads(line) for line in f]

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()
        shutil.rmtree(self.dir)


def s3_cases(st):
    st.config(provider="s3", ak="AKID", sk="SECRET", token="TOK/en+1", region="eu-test-1")
    host = "bkt.obj.test:%d" % st.port
    for name, sk, want in [("s3 right secret", "SECRET", 200), ("s3 wrong secret", "WRONG", 403)]:
        req = AWSRequest(method="PUT", url="https://%s/detect/a.jpeg" % host, data=b"JPEGDATA",
                         headers={"Content-Type": "image/jpeg"})
        req.context["payload_signing_enabled"] = False
        S3SigV4Auth(Credentials("AKID", sk, "TOK/en+1"), "s3", "eu-test-1").add_auth(req)
        status, _ = st.send("bkt.obj.test", "PUT", "/detect/a.jpeg", dict(req.headers.items()), b"JPEGDATA")
        check(name, status == want)
    with open(os.path.join(st.dir, "objects", "bkt.obj.test", "detect", "a.jpeg"), "rb") as f:
        check("s3 stored", f.read() == b"JPEGDATA")
    for name, sk, now, want in [("s3 presigned", "SECRET", None, 200), ("s3 presigned wrong", "WRONG", None, 403),
                                ("s3 presigned expired", "SECRET", time.time() + 61, 403)]:
        cfg = dict(provider="s3", ak="AKID", sk="SECRET", token="TOK/en+1", region="eu-test-1")
        if now:
            cfg["now"] = now
        st.config(**cfg)
        req = AWSRequest(method="GET", url="https://%s/detect/a.jpeg?bucket=bkt&v=1.0" % host)
        S3SigV4QueryAuth(Credentials("AKID", sk, "TOK/en+1"), "s3", "eu-test-1", expires=60).add_auth(req)
        u = urllib.parse.urlsplit(req.url)
        status, data = st.send("bkt.obj.test", "GET", u.path + "?" + u.query, {})
        check(name, status == want and (want != 200 or data == b"JPEGDATA"))


def oss_cases(st):
    st.config(provider="oss", ak="OAK", sk="OSK", token="otok")
    date = email.utils.formatdate(usegmt=True)
    for name, sk, want in [("oss right secret", "OSK", 200), ("oss wrong secret", "BAD", 403)]:
        text = "PUT\n\nimage/jpeg\n%s\nx-oss-security-token:otok\n/bkt/detect/b.jpeg" % date
        sig = base64.b64encode(hmac.new(sk.encode(), text.encode(), hashlib.sha1).digest()).decode()
        status, _ = st.send("bkt.obj.test", "PUT", "/detect/b.jpeg",
                            {"Content-Type": "image/jpeg", "Date": date, "Authorization": "OSS OAK:" + sig,
                             "x-oss-security-token": "otok"}, b"OSSDATA")
        check(name, status == want)
    for name, delta, want in [("oss query", 60, 200), ("oss query expired", -1, 403)]:
        exp = int(time.time()) + delta
        text = "GET\n\n\n%d\n/bkt/detect/b.jpeg?security-token=otok" % exp
        sig = base64.b64encode(hmac.new(b"OSK", text.encode(), hashlib.sha1).digest()).decode()
        q = "Expires=%d&OSSAccessKeyId=OAK&Signature=%s&v=1.0&bucket=bkt&security-token=otok" % (
            exp, urllib.parse.quote(sig, safe=""))
        status, data = st.send("bkt.obj.test", "GET", "/detect/b.jpeg?" + q, {})
        check(name, status == want and (want != 200 or data == b"OSSDATA"))


def azure_cases(st):
    future = (datetime.datetime.utcnow() + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
    past = (datetime.datetime.utcnow() - datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
    tok = "?sv=2021-08-06&ss=b&srt=o&sp=rwc&se=%s&sig=abc%%2Bdef" % future
    cases = [
        ("azure right", tok, tok, {"x-ms-blob-type": "BlockBlob", "x-ms-version": "2021-08-06"}, 200),
        ("azure no version header", tok, tok, {"x-ms-blob-type": "BlockBlob"}, 200),
        ("azure wrong sig", tok, tok.replace("abc", "abd"), {"x-ms-blob-type": "BlockBlob"}, 403),
        ("azure wrong version", tok, tok, {"x-ms-blob-type": "BlockBlob", "x-ms-version": "2019-01-01"}, 400),
        ("azure no blob type", tok, tok, {}, 400),
        ("azure expired", tok.replace(future, past), tok.replace(future, past), {"x-ms-blob-type": "BlockBlob"}, 403),
        ("azure token without sv", "?sig=abc", "?sig=abc", {}, 403),
    ]
    for name, cfg_tok, sent, headers, want in cases:
        st.config(provider="azure", ak="acct", token=cfg_tok)
        status, _ = st.send("acct.blob.test", "PUT", "/ctr/detect/c.jpeg" + sent, headers, b"AZ")
        check(name, status == want)
    st.config(provider="azure", ak="acct", token=tok)
    status, data = st.send("acct.blob.test", "GET", "/ctr/detect/c.jpeg" + tok + "&v=1.0&bucket=ctr", {})
    check("azure get", status == 200 and data == b"AZ")


def main():
    st = Store(sys.argv[1])
    try:
        s3_cases(st)
        oss_cases(st)
        azure_cases(st)
        recs = st.records()
        text = json.dumps(recs)
        check("record holds no secrets", all(s not in text for s in ("SECRET", "TOK/en", "OSK", "otok", "sig=")))
        check("record per request", len(recs) == st.sent)
    finally:
        st.close()
    print("%d passed, %d failed" % tuple(RESULTS))
    sys.exit(1 if RESULTS[1] else 0)


if __name__ == "__main__":
    main()
