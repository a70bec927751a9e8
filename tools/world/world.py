#!/usr/bin/python3
"""The whole simulated world on one machine, for a person (scripts/run) and the world test.

Starts the cloud's HTTPS stand-in (tools/cloud_standin/cloud_standin.py), its MQTT side with
mosquitto and the signalling relay (mqtt_standin.py, "relay": true), the browser viewer's page
server (tools/viewer/viewer_server.py, when it is there) and the monitor program on one board
root per unit, in the simulator window. With --units 2 a second unit joins the first on one
intercom bus (MONITOR_BOARD_BUS), configured as the second address on it; the bus's hub carries
its video pair too, so the second unit sees the door stations wired to the first. Every unit
has the intercom on then, also one set up while it was alone.

Usage: world.py --build BUILD_DIR [--units 1|2] [--state DIR] [--headless | --xvfb]
                [--viewer-host HOST] [--viewer-port PORT]

The viewer page keeps its port from run to run (a new one the first time, or when another
program took it meanwhile); --viewer-port chooses one.

The world's state lives in DIR (default BUILD_DIR/world) and is kept between runs: each unit's
board root (unitN/), the bus hub (bus/), the house's Wi-Fi pass phrase and the device's cloud
identity (secrets/, owner-only), the logs (logs/), the sound client's runtime files (sound/,
when the session has no runtime folder of its own). The first unit is activated once with a
binding token, as the phone app's pairing does, and stays activated. The stand-ins' folders
(cloud/, mqtt/, store/, viewer/) are kept too: a world started again is the same cloud (the
P2P password the unit reported at its activation, the pictures it stored).

The unit reaches the cloud the way a real unit does: by host names its board resolves (the
board's name table, /var/board/hosts under its root) to a loopback address of this run, at the
cloud's usual ports (HTTPS 443, MQTT 8883; binding 443 needs root), trusting the stand-ins'
CAs at /app/vamo/vamo_root_ca.pem. The Wi-Fi networks within reach, the cameras on every
input (the door stations' playing the build's clips) and the unit's own address on the house
network (a loopback address of its own, where its sockets bind) are the board's too
(/var/board/wifi, /var/board/cameras, /var/board/address).
The cloud's object store (tools/cloud_standin/object_store.py) takes the pictures of the
unit's notifications.

Each unit's window is titled with its unit and room and placed beside the others, scaled to
fit the display (--xvfb makes a display wide enough for all of them).

Lines it prints that a test waits for: "viewer page: URL", "unit N online at the cloud
stand-in", "world ready", "world stopped". Ctrl-C (or SIGTERM, or a unit's window closed)
ends every process it started, each by its own pid, the units first (they end in their own
order and exit with 0; "unit N ended with status S" tells otherwise), the display last, and
then what the display left in /tmp (its sockets' folder, when it made it); it writes DIR/pids
while they run.
"""
import argparse
import ctypes
import json
import os
import random
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CLOUD_DIR = os.path.join(TOP, "tools", "cloud_standin")
VIEWER_SERVER = os.path.join(TOP, "tools", "viewer", "viewer_server.py")
TEST_DEVICE = os.path.join(CLOUD_DIR, "test_device.json")
PYTHON = "/usr/bin/python3"

HTTPS_PORT = 443
MQTT_PORT = 8883
API_HOST = "cloud.test"
MQTT_HOST = "mqtts.test"
# The regional URL-configuration hosts the monitor asks first (its built-in defaults).
REGION_HOSTS = ["a1-ay.vamocloud.com", "a1-az.vamocloud.com", "a1-eu.vamocloud.com", "a1-ue.vamocloud.com",
                "a1-we.vamocloud.com"]
HOUSE_SSID = "HomeNet"
HOUSE_SIGNAL_DBM = -48
HOUSE_FLAGS = "[WPA2-PSK-CCMP][ESS]"
CAMERA_FORMAT_720P30 = 12
CAMERA_INPUTS = (1, 2, 3, 4)  # door 1, door 2, CCTV 1, CCTV 2
# The door stations' cameras play the build's clips (image/var/board/); the others show patterns.
CAMERA_CLIPS = {1: "door_1.mp4", 2: "door_2.mp4"}
# The object store of the cloud's notifications: an S3 bucket on loopback.
STORE_BUCKET = "pictures"
STORE_DOMAIN = "store.test"
STORE_REGION = "eu-world-1"
UNITS_MAX = 2
START_WAIT_S = 30.0
TOOL_WAIT_S = 90.0
STOP_WAIT_S = 10.0
TAKE_PERIOD_S = 0.5
LOG_TEXT_MAX = 2000
SOCKET_PATH_MAX = 108  # sun_path
# Where an X server keeps its sockets (in .X11-unix/) and its lock: its own fixed place, not
# TMPDIR's.
X_TMP = "/tmp"
X_SOCKETS = ".X11-unix"
X_FIRST_DISPLAY = 90
X_DISPLAY_TRIES = 10
FRAME_W, FRAME_H = 1280, 800
LANGUAGE_ENGLISH = 0  # the language table's first column
PR_SET_PDEATHSIG = 1
VIEWER_KEPT_PORT = "page_port"  # in the viewer's folder: the page's port, kept from run to run

# The monitor's data points as the cloud's schema lists them.
SCHEMA = [
    {"id": 115, "mode": "rw", "type": "obj", "property": {"type": "bool"}},
    {"id": 154, "mode": "rw", "type": "raw"},
    {"id": 185, "mode": "rw", "type": "raw"},
    {"id": 148, "mode": "rw", "type": "obj", "property": {"type": "bool"}},
    {"id": 231, "mode": "rw", "type": "obj", "property": {"type": "string", "maxlen": 512}},
    {"id": 232, "mode": "rw", "type": "obj", "property": {"type": "bool"}},
    {"id": 233, "mode": "rw", "type": "obj", "property": {"type": "enum", "range": ["0", "1", "2"]}},
    {"id": 234, "mode": "ro", "type": "obj", "property": {"type": "string", "maxlen": 16}},
    {"id": 236, "mode": "rw", "type": "obj", "property": {"type": "bool"}},
    {"id": 237, "mode": "rw", "type": "obj", "property": {"type": "bool"}},
    {"id": 238, "mode": "ro", "type": "obj", "property": {"type": "string", "maxlen": 64}},
    {"id": 239, "mode": "rw", "type": "obj", "property": {"type": "bool"}},
]

WHAT_TO_DO = """\
In a unit's window:
  mouse     the finger on the touch panel
  1 / 2     door 1 / door 2 call button (held while the key is down)
  A / B     alarm inputs 1 / 2          F1-F4  the four hardware keys
  S         SD card in / out
  Esc       quits (and ends the world)
The viewer page shows the live view over WebRTC, plays its sound and sends talk-back (open it
in Chromium on this machine; WebRTC goes over the machine's own interfaces)."""


def end_with_launcher():
    """In a child before it runs: the kernel ends it should the launcher itself be killed
    outright (no chance to end its children one by one)."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def log(text):
    print(text, flush=True)


def write_private(path, text):
    """A secret file, owner-only from its first byte, replaced whole."""
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def write_text(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def wait_file(path, limit_s, alive, wanted=bool):
    """The file's text, stripped, once wanted(text) holds; None when that does not come while
    alive() within limit_s (by default the text is wanted once there is any)."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end and alive():
        try:
            with open(path) as f:
                text = f.read().strip()
            if wanted(text):
                return text
        except OSError:
            pass
        time.sleep(0.05)
    return None


def x_lock(n):
    """The lock file of X display n: it holds its server's process id."""
    return os.path.join(X_TMP, ".X%d-lock" % n)


class CloudNeedsRoot(Exception):
    """The cloud's usual HTTPS port cannot be had without root."""


class World:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.state = os.path.abspath(args.state or os.path.join(self.build, "world"))
        self.logs = os.path.join(self.state, "logs")
        self.secrets_dir = os.path.join(self.state, "secrets")
        self.procs = []  # (name, Popen) in start order
        # Asked to stop (Ctrl-C, SIGTERM): a plain flag, the only thing a signal handler may
        # touch (an Event's lock taken in a handler can be the one the interrupted code holds).
        self.stop_asked = False
        # Told to the watching threads by the main thread once it stops.
        self.stopping = threading.Event()
        self.online = set()
        # A loopback address of this run's own: the cloud's usual ports are free there
        # whoever else runs a world or a test.
        self.addr = "127.%d.%d.%d" % (random.randint(20, 219), random.randint(1, 250), random.randint(2, 250))

    # ---- processes ----------------------------------------------------------------------

    def start(self, name, argv, env=None, cwd=None):
        """A child in a session of its own, so the terminal's Ctrl-C reaches only the launcher,
        which then ends each child by its pid."""
        out = open(os.path.join(self.logs, name + ".log"), "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                             cwd=cwd, start_new_session=True, preexec_fn=end_with_launcher)
        out.close()
        self.procs.append((name, p))
        self.write_pids()
        return p

    def forget(self, name, p):
        """A child that has ended is no longer one of the world's."""
        self.procs.remove((name, p))
        self.write_pids()

    def alive(self, p):
        """For a wait: while the child runs and nobody asked the world to stop."""
        return lambda: p.poll() is None and not self.stop_asked

    def write_pids(self):
        write_text(os.path.join(self.state, "pids"),
                   "".join("%d %s\n" % (p.pid, n) for n, p in self.procs if p.poll() is None))

    def stop_group(self, procs):
        for name, p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        end = time.monotonic() + STOP_WAIT_S
        for name, p in procs:
            try:
                rc = p.wait(max(0.1, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                log("%s did not end: killed" % name)
                p.kill()
                rc = p.wait()
            if name.startswith("unit") and rc != 0:
                log("%s ended with status %d" % (name, rc))

    def stop_all(self):
        """The units first, while their cloud and their display are still there; then the
        stand-ins; the display last."""
        order = list(reversed(self.procs))
        units = [(n, p) for n, p in order if n.startswith("unit")]
        display = [(n, p) for n, p in order if n == "xvfb"]
        self.stop_group(units)
        self.stop_group([(n, p) for n, p in order if (n, p) not in units and (n, p) not in display])
        self.stop_group(display)
        self.display_tidy()
        self.procs = []
        self.write_pids()

    # ---- identities and boards ----------------------------------------------------------

    def identity(self):
        """The registered device (the image's credentials) and the cloud identity the pairing
        gave it, made once per world and kept owner-only."""
        with open(TEST_DEVICE) as f:
            dev = json.load(f)
        path = os.path.join(self.secrets_dir, "device.json")
        try:
            with open(path) as f:
                ident = json.load(f)
        except (OSError, ValueError):
            ident = {"dev_id": "dev" + secrets.token_hex(6), "sec_key": secrets.token_hex(8),
                     "local_key": secrets.token_hex(8), "wifi_psk": secrets.token_urlsafe(12),
                     "token": "AY" + secrets.token_hex(4) + "reg0"}
            write_private(path, json.dumps(ident))
        ident["uuid"] = dev["uuid"]
        ident["auth_key"] = dev["auth_key"]
        ident["conf"] = dev["conf"]
        write_private(os.path.join(self.secrets_dir, "local_key"), ident["local_key"])
        return ident

    def unit_root(self, n):
        return os.path.join(self.state, "unit%d" % n)

    def unit_addr(self, n):
        """Unit n's own address on the house network: beside the stand-ins' on loopback."""
        a = self.addr.split(".")
        return "%s.%s.%s.%d" % (a[0], a[1], a[2], (int(a[3]) + n) % 250 + 2)

    def board_files(self, n, root, ident, cas):
        """The board's world (names, networks, cameras, its address) and the trusted roots,
        each run (no cloud: no names, no roots)."""
        names = [API_HOST, MQTT_HOST] + REGION_HOSTS
        hosts = ""
        if cas:
            hosts = "# The cloud's stand-ins of this run\n%s %s\n" % (self.addr, " ".join(names))
            if getattr(self, "store_host", None):
                hosts += "127.0.0.1 %s\n" % self.store_host
        write_text(os.path.join(root, "var/board/hosts"), hosts)
        write_text(os.path.join(root, "var/board/address"), self.unit_addr(n) + "\n")
        write_text(os.path.join(root, "var/board/wifi"),
                   "%s\t%d\t%s\t%s\n" % (HOUSE_SSID, HOUSE_SIGNAL_DBM, HOUSE_FLAGS, ident["wifi_psk"]), 0o600)
        write_text(os.path.join(root, "var/board/cameras"),
                   "".join(self.camera_line(root, i) for i in CAMERA_INPUTS))
        ca_text = ""
        for ca in cas or []:
            with open(ca) as f:
                ca_text += f.read()
        write_text(os.path.join(root, "app/vamo/vamo_root_ca.pem"), ca_text)

    def camera_line(self, root, i):
        """Input i's camera, with its clip copied into the board's folder when it has one."""
        line = "%d %d" % (i, CAMERA_FORMAT_720P30)
        clip = CAMERA_CLIPS.get(i)
        if clip:
            shutil.copy2(os.path.join(self.build, "image/var/board", clip), os.path.join(root, "var/board", clip))
            line += " /var/board/" + clip
        return line + "\n"

    def install_image(self, n, root, ident):
        """The program's files of the build's image, as a flashed unit holds them; the factory's
        credentials on the first unit only (the second stays off the cloud)."""
        image = os.path.join(self.build, "image")
        shutil.copytree(os.path.join(image, "app/app"), os.path.join(root, "app/app"), dirs_exist_ok=True)
        key_dir = os.path.join(root, "app/vamo/vamo_key")
        os.makedirs(key_dir, exist_ok=True)
        conf = os.path.join(key_dir, ident["conf"])
        if n == 1 and not os.path.exists(conf):
            shutil.copy2(os.path.join(image, "app/vamo/vamo_key", ident["conf"]), conf)
            os.chmod(conf, 0o600)

    def bus_dir(self):
        """The hub folder joining the units' bus, emptied of sockets an earlier run left. Its
        sockets' names must fit a socket address: a deep state folder uses one in /tmp."""
        if not hasattr(self, "bus"):
            self.bus = os.path.join(self.state, "bus")
            if len(self.bus) + len("/ttySAK1.4194304.sock") >= SOCKET_PATH_MAX:
                self.bus = os.path.join("/tmp", "monitor-bus-%d" % os.getpid())
            shutil.rmtree(self.bus, ignore_errors=True)
            os.makedirs(self.bus)
        return self.bus

    def unit_env(self, root):
        env = dict(os.environ)
        env["MONITOR_BOARD_ROOT"] = root
        if self.args.units > 1:
            env["MONITOR_BOARD_BUS"] = self.bus_dir()
        else:
            env.pop("MONITOR_BOARD_BUS", None)
        return env

    def run_tool(self, name, root, argv):
        tool = os.path.join(self.build, "tools", "world", "world_unit")
        with open(os.path.join(self.logs, name + ".log"), "ab") as out:
            p = subprocess.Popen([tool] + argv, stdout=out, stderr=subprocess.STDOUT, env=self.unit_env(root),
                                 cwd=root, start_new_session=True, preexec_fn=end_with_launcher)
            self.procs.append((name, p))
            self.write_pids()
            end = time.monotonic() + TOOL_WAIT_S
            while p.poll() is None and time.monotonic() < end and not self.stop_asked:
                time.sleep(0.1)
            if p.poll() is None:
                p.kill()
            rc = p.wait()
            self.forget(name, p)
        return rc

    def prepare_unit(self, n, ident, cas):
        root = self.unit_root(n)
        os.makedirs(root, exist_ok=True)
        self.install_image(n, root, ident)
        self.board_files(n, root, ident, cas)
        if n == 1:
            wpa = os.path.join(root, "etc/config/wpa_supplicant.conf")
            if not os.path.exists(wpa):
                # The unit joined the house's network once, as its Wi-Fi page stores it.
                write_text(wpa, 'ctrl_interface=/var/run/wpa_supplicant\nnetwork={\n\tssid="%s"\n\tpsk="%s"\n}\n'
                           % (HOUSE_SSID, ident["wifi_psk"]), 0o600)
        if not os.path.exists(os.path.join(root, "app/data/user_data.cfg")):
            wifi = "1" if n == 1 else "0"
            intercom = "1" if self.args.units > 1 else "0"
            if self.run_tool("unit%d-settings" % n, root, ["settings", str(n - 1), wifi, intercom]) != 0:
                raise RuntimeError("unit %d: the settings were not stored (see %s)" % (n, self.logs))
            self.start_in_english(n, root)
        return root

    def start_in_english(self, n, root):
        """A new unit of the world speaks English: the installer chooses the first column of the
        language table (the unit's own default is another language)."""
        if self.run_tool("unit%d-language" % n, root, ["language", str(LANGUAGE_ENGLISH)]) != 0:
            raise RuntimeError("unit %d: the language was not stored (see %s)" % (n, self.logs))

    def intercom_on(self, roots):
        """A world grown to several units: the intercom on in the settings of each (one set up
        while it was alone has it off), the rest of its settings kept."""
        for n, root in enumerate(roots, 1):
            if self.run_tool("unit%d-intercom" % n, root, ["intercom", "1"]) != 0:
                raise RuntimeError("unit %d: the intercom was not turned on (see %s)" % (n, self.logs))

    # ---- the cloud ------------------------------------------------------------------------

    def cloud_config(self, ident):
        api = "https://%s:{port}/api.json" % API_HOST
        # The house's zone is this machine's, so the unit's clock shows the person's time.
        z = time.strftime("%z")
        zone = "%s:%s" % (z[:3], z[3:5]) if len(z) == 5 else "+00:00"
        urls = {"httpUrl": "http://%s:{port}/api.json" % API_HOST, "httpsUrl": api,
                "httpsPSKUrl": "https://%s:{port}/psk.json" % API_HOST,
                "mqttsUrl": "%s:%d" % (MQTT_HOST, MQTT_PORT), "mqttUrl": "%s:1883" % MQTT_HOST,
                "mediaMqttUrl": "%s:%d" % (MQTT_HOST, MQTT_PORT), "stdTimeZone": zone, "dstIntervals": []}
        results = {
            "vamo.device.config.get": urls,
            "vamo.device.region.config.get": urls,
            "vamo.device.active": {"devId": ident["dev_id"], "secKey": ident["sec_key"],
                                   "localKey": ident["local_key"], "schemaId": "mon1",
                                   "schema": json.dumps(SCHEMA, separators=(",", ":")), "skillResult": {}},
            "vamo.device.qrcode.info.get": {"shortUrl": "https://q.test/" + ident["dev_id"]},
            "vamo.device.dynamic.config.get": {"config": {"stdTimeZone": zone, "dstIntervals": []},
                                               "ackId": "ack-1", "validTime": 1800},
        }
        if getattr(self, "store", None):
            results.update(self.store)
        return {"dev_id": ident["dev_id"], "sec_key": ident["sec_key"], "uuid": ident["uuid"],
                "auth_key": ident["auth_key"], "results": results,
                "listen": {"addr": self.addr, "port": HTTPS_PORT}}

    def kept_dir(self, name, *stale):
        """A stand-in's folder, kept from run to run; what told the last run's ports (and the
        request logs) goes, so a wait sees this run's, and so do the stale files named."""
        d = os.path.join(self.state, name)
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o700)
        for f in ("port", "relay_port", "requests.jsonl") + stale:
            try:
                os.remove(os.path.join(d, f))
            except FileNotFoundError:
                pass
        return d

    def start_store(self, ident):
        """The object store the notifications' pictures go to, and what the cloud hands out
        for it: the storage configuration (S3 credentials of this world) and the store's CA."""
        d = self.kept_dir("store")
        path = os.path.join(d, "config.json")
        try:
            with open(path) as f:
                cfg = json.load(f)
        except (OSError, ValueError):
            cfg = {"provider": "s3", "ak": "AKWORLD" + secrets.token_hex(6).upper(), "sk": secrets.token_hex(16),
                   "token": secrets.token_urlsafe(16), "region": STORE_REGION}
            write_private(path, json.dumps(cfg))
        self.store_host = "%s.%s" % (STORE_BUCKET, STORE_DOMAIN)
        p = self.start("store", [PYTHON, os.path.join(CLOUD_DIR, "object_store.py"), d, self.store_host])
        port = wait_file(os.path.join(d, "port"), START_WAIT_S, self.alive(p))
        ca = wait_file(os.path.join(d, "ca.b64"), START_WAIT_S, self.alive(p))
        if not port or not ca:
            raise RuntimeError("the object store did not start (see %s)" % os.path.join(self.logs, "store.log"))
        self.store = {
            "vamo.device.storage.config.get": {
                "ak": cfg["ak"], "sk": cfg["sk"], "token": cfg["token"], "expiration": "2099-01-01T00:00:00Z",
                "bucket": STORE_BUCKET, "endpoint": "%s:%s" % (STORE_DOMAIN, port), "region": cfg["region"],
                "provider": "s3", "pathConfig": {"log": "/log", "detect": "/detect"}, "msgType": 1},
            "vamo.device.domain.certificate.get": ca,
        }

    def start_cloud(self, ident):
        # Its replies carry the machine's clock at the moment; a time file, which would hold
        # them at a moment gone (one an earlier launcher kept here), goes.
        d = self.cloud_dir = self.kept_dir("cloud", "time")
        write_private(os.path.join(d, "config.json"), json.dumps(self.cloud_config(ident)))
        p = self.start("cloud", [PYTHON, os.path.join(CLOUD_DIR, "cloud_standin.py"), d, API_HOST] + REGION_HOSTS)
        if not wait_file(os.path.join(d, "port"), START_WAIT_S, self.alive(p)):
            kind = CloudNeedsRoot if os.geteuid() != 0 else RuntimeError
            raise kind("the cloud stand-in did not start (port %d on loopback needs root; see %s)"
                       % (HTTPS_PORT, os.path.join(self.logs, "cloud.log")))

    def start_mqtt(self, ident):
        d = self.mqtt_dir = self.kept_dir("mqtt")
        cfg = {"host": MQTT_HOST, "addr": self.addr, "port": MQTT_PORT, "dev_id": ident["dev_id"],
               "sec_key": ident["sec_key"], "local_key": ident["local_key"], "pv": "2.2", "relay": True}
        write_private(os.path.join(d, "config.json"), json.dumps(cfg))
        p = self.start("mqtt", [PYTHON, os.path.join(CLOUD_DIR, "mqtt_standin.py"), d])
        port = wait_file(os.path.join(d, "port"), START_WAIT_S, self.alive(p))
        if not port:
            raise RuntimeError("the MQTT stand-in did not start (see %s)" % os.path.join(self.logs, "mqtt.log"))
        self.ctl = socket.create_connection(("127.0.0.1", int(port)), 5)
        self.ctl.settimeout(10)
        self.ctl_in = self.ctl.makefile("r")
        threading.Thread(target=self.watch_cloud, daemon=True).start()

    def watch_cloud(self):
        """Takes what the units sent to the cloud into logs/cloud_messages.jsonl and tells when
        a unit is online (its first data-point report)."""
        path = os.path.join(self.logs, "cloud_messages.jsonl")
        while not self.stopping.wait(TAKE_PERIOD_S):
            try:
                self.ctl.sendall(b'{"op":"take"}\n')
                answer = json.loads(self.ctl_in.readline())
            except (OSError, ValueError):
                return
            online = False
            with open(path, "a") as out:
                for m in answer.get("messages", []):
                    j = m.get("json") or {}
                    row = {"topic": m.get("topic"), "protocol": j.get("protocol") if isinstance(j, dict) else None,
                           "text": (m.get("text") or "")[:LOG_TEXT_MAX]}
                    out.write(json.dumps(row) + "\n")
                    online |= row["protocol"] == 4
            # Told once the report is in the file for whoever reads it.
            if online and 1 not in self.online:
                self.online.add(1)
                log("unit 1 online at the cloud stand-in")

    def start_viewer(self, ident):
        if not os.path.exists(VIEWER_SERVER):
            log("(no viewer page in this tree: %s is missing)" % VIEWER_SERVER)
            return
        d = self.kept_dir("viewer")
        kept = self.kept_viewer_port(d)
        for port in ([kept] if kept else []) + [self.args.viewer_port]:
            p = self.start("viewer", self.viewer_argv(ident, d, port))
            got = wait_file(os.path.join(d, "port"), START_WAIT_S, self.alive(p))
            # Only a server that could not have the kept port is started again, on another.
            if got or self.stop_asked or port != kept or p.poll() is None:
                break
            log("(the viewer page's port %d of the last run is taken: it gets another)" % kept)
        if not got:
            raise RuntimeError("the viewer page server did not start (see %s)" % os.path.join(self.logs, "viewer.log"))
        write_text(os.path.join(d, VIEWER_KEPT_PORT), got + "\n")
        log("viewer page: http://%s:%s/" % (self.args.viewer_host, got))

    def viewer_argv(self, ident, d, port):
        return [PYTHON, VIEWER_SERVER, "--dir", d, "--relay-port-file", os.path.join(self.mqtt_dir, "relay_port"),
                "--dev-id", ident["dev_id"], "--local-key-file", os.path.join(self.secrets_dir, "local_key"),
                "--password-file", os.path.join(self.cloud_dir, "p2p_password"),
                "--host", self.args.viewer_host, "--port", str(port)]

    def kept_viewer_port(self, d):
        """The page's port of the last run, so a tab left open finds the page again after a
        restart; 0 when --viewer-port names one, when there was none or when another program
        holds it now."""
        if self.args.viewer_port:
            return 0
        try:
            with open(os.path.join(d, VIEWER_KEPT_PORT)) as f:
                port = int(f.read().strip())
        except (OSError, ValueError):
            return 0
        if not 0 < port < 65536:
            return 0
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            # As the page's server binds: a port the last run left in TIME_WAIT is free.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind((self.args.viewer_host, port))
        except OSError:
            log("(the viewer page's port %d of the last run is taken: it gets another)" % port)
            return 0
        finally:
            probe.close()
        return port

    # ---- the units ----------------------------------------------------------------------

    def start_display(self):
        """A virtual display when asked (--xvfb), wide enough for every unit's window side by
        side: the windows are there, for screenshots. Another world may start its server on the
        same free number at the same moment; only one of them gets it (the other ends), so the
        display is this world's once its lock names this world's server."""
        sockets = os.path.join(X_TMP, X_SOCKETS)
        # The server makes its sockets' folder when there is none and leaves it when it ends.
        made_sockets = not os.path.isdir(sockets)
        screen = "%dx%dx24" % (FRAME_W * self.args.units, FRAME_H)
        n = X_FIRST_DISPLAY
        for _ in range(X_DISPLAY_TRIES):
            while os.path.exists(os.path.join(sockets, "X%d" % n)) or os.path.exists(x_lock(n)):
                n += 1
            p = self.start("xvfb", ["Xvfb", ":%d" % n, "-screen", "0", screen, "-nolisten", "tcp"])
            self.display = {"n": n, "made_sockets": made_sockets, "proc": p}
            if self.own_lock_wait(n, p):
                time.sleep(0.3)
                log("windows on the virtual display :%d" % n)
                return ":%d" % n
            if p.poll() is None:
                break  # it neither took the number nor gave up
            # Another server had the number: ours ended; the next one.
            self.forget("xvfb", p)
            n += 1
        raise RuntimeError("Xvfb did not start")

    def own_lock_wait(self, n, p):
        """Whether the lock of display n comes to name the server p while it runs."""
        return wait_file(x_lock(n), START_WAIT_S, self.alive(p), lambda text: text == str(p.pid)) is not None

    def display_tidy(self):
        """Once the display has ended, what it made and left in the host's temporary folder
        goes, and nothing else: its lock and socket while the lock still names its server (one
        killed could not remove them), its sockets' folder when it made it and no other
        display's socket is in it."""
        d = getattr(self, "display", None)
        if not d or not d["proc"] or d["proc"].poll() is None:
            return
        self.display = None
        sockets = os.path.join(X_TMP, X_SOCKETS)
        try:
            with open(x_lock(d["n"])) as f:
                owner = int(f.read().strip())
        except (OSError, ValueError):
            owner = None
        if owner == d["proc"].pid:
            for path in (os.path.join(sockets, "X%d" % d["n"]), x_lock(d["n"])):
                try:
                    os.remove(path)
                except OSError:
                    pass
        if d["made_sockets"]:
            try:
                os.rmdir(sockets)  # only when empty
            except OSError:
                pass

    def start_units(self, roots):
        display = self.start_display() if self.args.xvfb else os.environ.get("DISPLAY")
        window = not self.args.headless and bool(display)
        if not self.args.headless and not display:
            log("(no display: the units run without a window; --xvfb gives them a virtual one)")
        monitor = os.path.join(self.build, "app", "monitor")
        for n, root in enumerate(roots, 1):
            env = self.unit_env(root)
            env["MONITOR_SIM_WINDOW"] = "1" if window else "0"
            # Titled with its unit and room, beside the others.
            env["MONITOR_SIM_TITLE"] = "monitor: unit %d, Room %d" % (n, n)
            env["MONITOR_SIM_TILE"] = "%d/%d" % (n - 1, len(roots))
            if display:
                env["DISPLAY"] = display
            if self.args.xvfb:
                # No window manager there to give a window the keyboard.
                env["MONITOR_SIM_KEYS"] = "pointer"
            self.sound_runtime(env)
            # Line by line into its log, so a person can follow it as it runs.
            self.start("unit%d" % n, ["stdbuf", "-oL", "-eL", monitor], env=env, cwd=root)
            log("unit %d started on %s (log: %s)" % (n, root, os.path.join(self.logs, "unit%d.log" % n)))

    def sound_runtime(self, env):
        """Where the sound card's client keeps its runtime files. Without a session's runtime
        folder (XDG_RUNTIME_DIR) PulseAudio's client library, which SDL's sound probe loads,
        makes one in the host's temporary folder with a link to it in the home, and leaves
        both: they go to the world's folder instead. A session's own folder is kept, as the
        person's sound server is found there."""
        if env.get("XDG_RUNTIME_DIR") or env.get("PULSE_RUNTIME_PATH"):
            return
        d = os.path.join(self.state, "sound")
        os.makedirs(d, mode=0o700, exist_ok=True)
        os.chmod(d, 0o700)
        env["PULSE_RUNTIME_PATH"] = d

    def units_running(self):
        return all(p.poll() is None for n, p in self.procs if n.startswith("unit"))

    # ---- the whole ----------------------------------------------------------------------

    def run(self):
        for d in (self.state, self.logs, self.secrets_dir):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.secrets_dir, 0o700)
        ident = self.identity()
        try:
            self.start_store(ident)
            self.start_cloud(ident)
            self.start_mqtt(ident)
            cas = [os.path.join(self.cloud_dir, "ca.pem"), os.path.join(self.mqtt_dir, "ca.pem")]
        except CloudNeedsRoot as e:
            log("world: %s: the units run without the cloud" % e)
            cas = None
        roots = [self.prepare_unit(n, ident, cas) for n in range(1, self.args.units + 1)]
        if self.args.units > 1:
            self.intercom_on(roots)
        if self.stop_asked:
            return
        if cas:
            if self.run_tool("unit1-activate", roots[0], ["activate", ident["token"]]) != 0:
                raise RuntimeError("unit 1 was not activated (see %s)"
                                   % os.path.join(self.logs, "unit1-activate.log"))
            self.start_viewer(ident)
        self.start_units(roots)
        log(WHAT_TO_DO)
        log("world ready (Ctrl-C ends it; state in %s)" % self.state)
        while not self.stop_asked:
            time.sleep(0.2)
            if not self.units_running():
                log("a unit ended: the world stops")
                break


def main():
    ap = argparse.ArgumentParser(description="The whole simulated world: cloud stand-ins, viewer page, units.")
    ap.add_argument("--build", required=True, help="the build folder (app/monitor, image/, tools/world/)")
    ap.add_argument("--state", help="the world's folder (default BUILD/world)")
    ap.add_argument("--units", type=int, default=1, choices=range(1, UNITS_MAX + 1))
    ap.add_argument("--headless", action="store_true", help="no window")
    ap.add_argument("--xvfb", action="store_true", help="the windows on a virtual display")
    ap.add_argument("--viewer-host", default="127.0.0.1")
    ap.add_argument("--viewer-port", type=int, default=0,
                    help="the viewer page's port (default: the last run's, else a free one)")
    args = ap.parse_args()
    world = World(args)

    def stop(*_):
        world.stop_asked = True

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):  # SIGHUP: the terminal closed
        signal.signal(sig, stop)
    rc = 0
    try:
        world.run()
    except (RuntimeError, OSError) as e:
        if not world.stop_asked:  # a start cut short by Ctrl-C is no failure
            log("world: %s" % e)
            rc = 1
    finally:
        world.stopping.set()
        world.stop_all()
        if getattr(world, "bus", "").startswith("/tmp/monitor-bus-"):
            shutil.rmtree(world.bus, ignore_errors=True)
        log("world stopped")
    return rc


if __name__ == "__main__":
    sys.exit(main())
