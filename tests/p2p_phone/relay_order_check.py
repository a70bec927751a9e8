#!/usr/bin/python3
"""Five phones on the MQTT stand-in's signalling relay write their offers at the same moment:
every offer reaches the broker, framed with seq numbers that rise in the order the frames are
handed over, since the device refuses a frame whose seq is not above the last it took.

Usage: relay_order_check.py PATH/TO/mqtt_standin.py  (no broker: the MQTT client is a fake)
"""
import importlib
import json
import os
import socket
import sys
import threading
import time
import unittest

LOCAL_KEY = "0123456789abcdef"
PHONES = 5
STALL_S = 1.0  # how long the first framing waits for a second one to overtake it


def load_standin(path):
    # The stand-in imports its siblings (the frame codec) from its own folder.
    folder, name = os.path.split(os.path.abspath(path))
    sys.path.insert(0, folder)
    return importlib.import_module(os.path.splitext(name)[0])


class Sent:
    rc = 0

    def wait_for_publish(self, _timeout):
        return True


class FakeClient:
    """Records (seq, text) of each frame in the order the driver hands frames over."""

    def __init__(self, codec):
        self.codec = codec
        self.lock = threading.Lock()
        self.frames = []

    def publish(self, _topic, payload, qos):
        text, seq, _source = self.codec.decode_full(1, "2.2", LOCAL_KEY, payload)
        with self.lock:
            self.frames.append((seq, json.loads(text.rstrip("\0"))))
        return Sent()


class RelayOrder(unittest.TestCase):
    def setUp(self):
        self.mod = load_standin(sys.argv[1])
        codec = self.mod.frame_codec
        drv = self.mod.Driver.__new__(self.mod.Driver)  # no broker: the fake client stands for it
        drv.cfg = {"dev_id": "dev-1", "local_key": LOCAL_KEY, "pv": "2.2", "relay": True}
        drv.lock = threading.Lock()
        drv.publish_lock = threading.Lock()
        drv.messages, drv.seq, drv.phones = [], 0, {}
        drv.client = FakeClient(codec)
        self.drv = drv
        # The window where the race lives: the first frame being made waits until another
        # thread starts one (or STALL_S passes), so an unordered hand-over shows every time.
        encode, entered, first = codec.encode, threading.Event(), [True]
        gate = threading.Lock()

        def stalling_encode(*args, **kw):
            with gate:
                lead, first[0] = first[0], False
            if lead:
                entered.wait(STALL_S)
            else:
                entered.set()
            return encode(*args, **kw)

        codec.encode = stalling_encode
        self.addCleanup(setattr, codec, "encode", encode)
        self.mod.RelayPhone.driver = drv
        self.srv = self.mod.Server(("127.0.0.1", 0), self.mod.RelayPhone)
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()
        self.addCleanup(self.srv.server_close)
        self.addCleanup(self.srv.shutdown)

    def test_five_offers_at_once_arrive_in_seq_order(self):
        socks = []
        for i in range(PHONES):
            s = socket.create_connection(self.srv.server_address)
            self.addCleanup(s.close)
            s.sendall(json.dumps({"id": "phone%d" % i}).encode() + b"\n")
            socks.append(s)
        deadline = time.monotonic() + 10
        while len(self.drv.phones) < PHONES and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(len(self.drv.phones), PHONES)
        start = threading.Barrier(PHONES)

        def offer(i):
            start.wait()
            body = {"header": {"type": "offer", "from": "phone%d" % i, "to": "dev-1", "sessionid": "sess-%d" % i},
                    "msg": {"sdp": "v=0"}}
            socks[i].sendall(json.dumps(body).encode() + b"\n")

        writers = [threading.Thread(target=offer, args=(i,)) for i in range(PHONES)]
        for w in writers:
            w.start()
        for w in writers:
            w.join()
        while len(self.drv.client.frames) < PHONES and time.monotonic() < deadline + STALL_S * PHONES:
            time.sleep(0.01)
        frames = list(self.drv.client.frames)
        sessions = sorted(f[1]["data"]["header"]["sessionid"] for f in frames)
        self.assertEqual(sessions, ["sess-%d" % i for i in range(PHONES)])
        seqs = [f[0] for f in frames]
        self.assertEqual(seqs, sorted(set(seqs)), "frames handed over out of seq order: %s" % seqs)
        self.assertTrue(all(f[1]["protocol"] == 302 for f in frames))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
