#!/usr/bin/python3
"""A household at a running two-unit world (world.py --units 2 --xvfb), for a given time.

Usage: household.py [--state DIR] [--minutes M] [--seed S] [--rss-csv FILE]
                    [--disk-writer START_MIN:LEN_MIN,...] [--no-viewer]

Acts on the units' windows through the virtual display's pointer and keyboard (XTest, through
ctypes: the world test's own way in), a few times a minute in an order chosen by the seed:
door station 1 or 2 rings (its call key over unit 1's window) and is answered on one of the
units or left to ring out; unit 1 calls unit 2 or unit 2 calls unit 1 from its Intercom button,
and the other answers, turns it down or lets it ring; an alarm input trips and is ended with
the security code (both units' inputs are armed on the security page at the start); a person
walks through some of the settings pages behind the service code and leaves; now and then the viewer page is
opened in headless Chromium for a while (tools/viewer/chromium_drive.py). Before each action
the units are brought back to their home screen, from standby or whatever screen was left.

Every minute it writes each unit's resident memory (VmRSS of /proc/PID/status, the pids from the
world's DIR/pids) as a line of the CSV, and says so when a unit has ended, with its log's last
line. Each action is logged on standard output with the time. With --disk-writer a dd writing
4 GiB with direct I/O into DIR/dd.bin runs again and again during the stretches given (minutes
from the start), and the file goes after each.

Its time ends once the action under way is over (a call may take half a minute more). It ends
every process it started (dd, the viewer's Chromium run) by its pid then, on Ctrl-C or on
SIGTERM; the world keeps running.
"""
import argparse
import ctypes
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CHROMIUM_DRIVE = os.path.join(TOP, "tools", "viewer", "chromium_drive.py")
PYTHON = "/usr/bin/python3"

UNITS = (1, 2)
SAMPLE_PERIOD_S = 60.0
ACTION_GAP_S = (6.0, 20.0)  # a person's pause between two things done at the units
# How often each thing is done, relative to the others.
ACTION_WEIGHTS = {"door": 30, "intercom": 30, "alarm": 8, "settings": 12, "viewer": 4}
SCREEN_WAIT_S = 10.0
CALL_RING_S = (2.0, 8.0)      # ringing before someone goes to the unit
TALK_S = (4.0, 25.0)          # a conversation
RING_OUT_S = 45.0             # a call nobody takes ends by itself within this
ALARM_SHOWN_S = (3.0, 10.0)
PAGE_LOOK_S = (1.5, 5.0)
VIEWER_S = (30, 90)
CHILD_STOP_S = 10.0

# Full-size window places (1280x800): the home screen.
W, H = 1280, 800
HOME_INTERCOM = (533, 662)
HOME_SETTINGS = (1215, 53)
# Home, whatever its wallpaper: its house mark (top left) and the Monitor button's camera are
# white there.
HOME_WHITE = ((165, 85), (150, 90), (177, 640))
# The intercom screen: the first room's tile and the call button; a call's hang-up, answer and
# (ringing, incoming) turn-down buttons.
FIRST_ROOM = (314, 350)
INTERCOM_CALL = (640, 723)
CALL_HANG_UP = (640, 707)
CALL_ANSWER = (740, 707)
CALL_TURN_DOWN = (540, 707)
# The door-call screen's bottom bar.
DOOR_ANSWER = (626, 694)
DOOR_BACK = (1066, 694)
# The settings pages: the menu's rows on the left and the back arrow.
SETTINGS_MENU_X, SETTINGS_MENU_Y0, SETTINGS_MENU_STEP, SETTINGS_MENU_ROWS = 140, 147, 95, 7
SETTINGS_BACK = (1225, 47)
ALARM_END = (640, 745)
# The service-password keypad the settings open behind: 3 columns by 4 rows from (124, 156),
# each key 400/3 wide and 525/4 high; "0" under "8". The unit's factory code.
KEYPAD_X0, KEYPAD_Y0, KEYPAD_KEY_W, KEYPAD_KEY_H = 124, 156, 400 / 3, 525 / 4
SERVICE_CODE = "9046"
SECURITY_CODE = "9046"  # the alarm's End asks for it on a keypad of the same places
# The security page (the shield on home): the two sensors' cards and Execution, green while
# the alarm inputs are not armed.
HOME_SECURITY = (1029, 53)
SECURITY_CARDS = ((445, 400), (835, 400))
SECURITY_EXECUTION = (640, 622)
FRAME_CLOSE = (1216, 66)  # the standby photo frame's close button
# Ways back home from a screen left behind, tried one by one (home is looked for after each).
WAYS_HOME = (SETTINGS_BACK, DOOR_BACK, CALL_HANG_UP, ALARM_END, FRAME_CLOSE)

# Door station 1's and 2's call keys, the alarm inputs' keys (X keysyms).
KEY_DOOR = {1: 0x31, 2: 0x32}
KEY_ALARM = {1: 0x61, 2: 0x62}
DOOR_KEY_HELD_S = 1.5
DOOR_POWER_SETTLE_S = 5.0  # a call right after the door station's power changed is a flicker
DOOR_POWER_VALUE = "sys/class/gpio/gpio91/value"
LOG_TAIL_BYTES = 4096
STANDBY_SAID = "Entered standby due to screen activity timeout"
HOME_SAID = "enter home"
DOOR_RANG_SAID = "this way"


def now_text():
    return time.strftime("%H:%M:%S")


class Say:
    """Timestamped lines on standard output, from the actions and the sampler alike."""

    def __init__(self):
        self.lock = threading.Lock()
        self.start = time.monotonic()

    def __call__(self, text):
        with self.lock:
            print("%s +%6.1fs %s" % (now_text(), time.monotonic() - self.start, text), flush=True)


say = Say()


# ---- the display: XTest through ctypes ------------------------------------------------------

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8))]


class Screen:
    """The world's virtual display as a person at it: pointer, keyboard, a point's colour."""
    ZPIXMAP = 2
    ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)

    def __init__(self, name):
        x = self.x = ctypes.CDLL("libX11.so.6")
        t = self.t = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = x.XOpenDisplay(name.encode())
        if not self.d:
            raise RuntimeError("display %s does not open" % name)
        self.root = x.XDefaultRootWindow(self.d)

    def close(self):
        self.x.XCloseDisplay(self.d)

    def window(self, title, w=None):
        """The window whose title starts with the text (0 when none)."""
        w = self.root if w is None else w
        name = ctypes.c_char_p()
        if self.x.XFetchName(self.d, w, ctypes.byref(name)) and name.value is not None:
            match = name.value.decode(errors="replace").startswith(title)
            self.x.XFree(name)
            if match:
                return w
        root, parent, kids, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        found = 0
        if self.x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids), ctypes.byref(n)):
            for i in range(n.value):
                found = self.window(title, kids[i])
                if found:
                    break
            if kids:
                self.x.XFree(kids)
        return found

    def pointer_to(self, w, xy):
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.d, w, self.root, xy[0], xy[1], ctypes.byref(rx), ctypes.byref(ry),
                                     ctypes.byref(child))
        self.t.XTestFakeMotionEvent(self.d, -1, rx.value, ry.value, 0)
        self.x.XSync(self.d, 0)

    def click(self, w, xy):
        self.pointer_to(w, xy)
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XSync(self.d, 0)

    def key(self, sym, down):
        self.t.XTestFakeKeyEvent(self.d, self.x.XKeysymToKeycode(self.d, sym), 1 if down else 0, 0)
        self.x.XSync(self.d, 0)

    def pixel(self, w, xy):
        """The colour at a point of the window, as 0xRRGGBB (a 24-bit display's 32-bit pixel)."""
        im = self.x.XGetImage(self.d, w, xy[0], xy[1], 1, 1, self.ALL_PLANES, self.ZPIXMAP)
        if not im:
            return 0
        b = im.contents.data
        v = b[0] | b[1] << 8 | b[2] << 16
        self.x.XFree(im.contents.data)
        self.x.XFree(im)
        return v


def grey_between(v, lo, hi):
    return all(lo <= (v >> s) & 0xFF <= hi for s in (0, 8, 16))


# ---- the world -------------------------------------------------------------------------------

def read_tail(path, n=LOG_TAIL_BYTES):
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - n))
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def read_from(path, offset):
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def wait_for(pred, limit_s, step_s=0.2):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step_s)
    return pred()


class World:
    """The running world as its folder tells it: the units' pids, logs, boards and display."""

    def __init__(self, state):
        self.state = state
        self.pids = {}
        for line in open(os.path.join(state, "pids")):
            pid, name = line.split()
            if name in ("unit1", "unit2"):
                self.pids[int(name[4:])] = int(pid)
        if sorted(self.pids) != list(UNITS):
            raise RuntimeError("%s/pids names no two running units" % state)

    def log(self, n):
        return os.path.join(self.state, "logs", "unit%d.log" % n)

    def board(self, n, rel):
        return os.path.join(self.state, "unit%d" % n, rel)

    def display(self):
        """The display the units' windows are on: DISPLAY in unit 1's environment."""
        with open("/proc/%d/environ" % self.pids[1], "rb") as f:
            for var in f.read().split(b"\0"):
                if var.startswith(b"DISPLAY="):
                    return var[8:].decode()
        raise RuntimeError("unit 1 has no display")

    def running(self, n):
        try:
            with open("/proc/%d/stat" % self.pids[n]) as f:
                return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
        except (OSError, IndexError):
            return False

    def rss_kib(self, n):
        try:
            with open("/proc/%d/status" % self.pids[n]) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except (OSError, ValueError):
            pass
        return None

    def last_line(self, n):
        lines = [l for l in read_tail(self.log(n)).splitlines() if l.strip()]
        return lines[-1] if lines else ""

    def viewer_url(self):
        try:
            with open(os.path.join(self.state, "viewer", "page_port")) as f:
                return "http://127.0.0.1:%d/" % int(f.read().strip())
        except (OSError, ValueError):
            return None


# ---- the household ---------------------------------------------------------------------------

class Household:
    def __init__(self, world, screen, rng, viewer, stopped):
        self.world = world
        self.stopped = stopped  # a pause ends early once the household is told to stop
        self.screen = screen
        self.rng = rng
        self.viewer = viewer
        self.win = {}
        for n in UNITS:
            self.win[n] = screen.window("monitor: unit %d" % n)
            if not self.win[n]:
                raise RuntimeError("no window of unit %d" % n)
        self.counts = {}
        self.viewer_run = None  # (Popen, output file) of the viewer's Chromium while it runs

    def at_home(self, n):
        return all(grey_between(self.screen.pixel(self.win[n], xy), 0xE0, 0xFF) for xy in HOME_WHITE)

    def in_standby(self, n):
        tail = read_tail(self.world.log(n), 1 << 16)
        return tail.rfind(STANDBY_SAID) > tail.rfind(HOME_SAID)

    def go_home(self, n):
        """Unit n back on its home screen, woken from standby or led back from where it was
        left; False when it would not go."""
        for way in (None,) + WAYS_HOME:
            if self.at_home(n):
                return True
            if way is not None:
                self.screen.click(self.win[n], way)
                wait_for(lambda: self.at_home(n), 2.0)
        if self.at_home(n):
            return True
        say("unit %d: not at home after every way back" % n)
        return False

    def press(self, n, xy, wait_s=1.0):
        self.screen.click(self.win[n], xy)
        time.sleep(wait_s)

    def pause(self, span):
        self.stopped.wait(self.rng.uniform(*span))

    # -- actions --

    def door(self):
        door = self.rng.choice((1, 2))
        pressed = self.world.board(1, DOOR_POWER_VALUE)
        # A press right after the door station's power went off is taken for its flicker.
        wait_for(lambda: time.time() - os.path.getmtime(pressed) > DOOR_POWER_SETTLE_S
                 if os.path.exists(pressed) else True, 60.0)
        before = file_size(self.world.log(1))
        self.screen.pointer_to(self.win[1], (W // 2, H // 2))
        self.screen.key(KEY_DOOR[door], True)
        rang = wait_for(lambda: DOOR_RANG_SAID in read_from(self.world.log(1), before), SCREEN_WAIT_S)
        time.sleep(DOOR_KEY_HELD_S)
        self.screen.key(KEY_DOOR[door], False)
        say("door %d pressed: %s" % (door, "the units ring" if rang else "no ring"))
        if not rang:
            return
        self.pause(CALL_RING_S)
        what = self.rng.random()
        if what < 0.7:
            n = self.rng.choice(UNITS)
            self.press(n, DOOR_ANSWER)
            say("door %d answered on unit %d" % (door, n))
            self.pause(TALK_S)
            self.press(n, DOOR_BACK)
            say("door %d: unit %d hung up" % (door, n))
        elif what < 0.85:
            n = self.rng.choice(UNITS)
            self.press(n, DOOR_BACK)
            say("door %d: looked at on unit %d and left" % (door, n))
        else:
            say("door %d: let ring out" % door)
            wait_for(lambda: all(self.at_home(u) or self.in_standby(u) for u in UNITS), RING_OUT_S, 1.0)

    def intercom(self):
        caller = self.rng.choice(UNITS)
        callee = 3 - caller
        self.press(caller, HOME_INTERCOM, 2.0)
        self.press(caller, FIRST_ROOM)
        self.press(caller, INTERCOM_CALL, 2.0)
        say("intercom: unit %d calls unit %d" % (caller, callee))
        self.pause(CALL_RING_S)
        what = self.rng.random()
        if what < 0.7:
            self.press(callee, CALL_ANSWER)
            say("intercom: unit %d answered" % callee)
            self.pause(TALK_S)
            ender = self.rng.choice(UNITS)
            self.press(ender, CALL_HANG_UP)
            say("intercom: unit %d hung up" % ender)
        elif what < 0.85:
            self.press(callee, CALL_TURN_DOWN)
            say("intercom: unit %d turned it down" % callee)
        else:
            say("intercom: unit %d lets it ring; unit %d gives up" % (callee, caller))
            self.pause(TALK_S)
            self.press(caller, CALL_HANG_UP)
        time.sleep(2.0)

    def arm(self, n):
        """The alarm inputs of unit n armed, as a household leaving does once: on the security
        page both sensors chosen and Execution pressed (a card chosen already would be let go
        by the first press, so a second round follows when the page is still unarmed)."""
        self.go_home(n)
        self.press(n, HOME_SECURITY, 2.0)
        for _ in range(2):
            if not self.unarmed_page(n):
                break
            for card in SECURITY_CARDS:
                self.press(n, card, 0.7)
            self.press(n, SECURITY_EXECUTION, 1.5)
        say("unit %d: alarm inputs %s" % (n, "not armed" if self.unarmed_page(n) else "armed"))
        self.press(n, SETTINGS_BACK)

    def unarmed_page(self, n):
        v = self.screen.pixel(self.win[n], SECURITY_EXECUTION)
        return (v >> 8) & 0xFF > 0x70 and (v >> 16) & 0xFF < 0x70

    def alarm(self):
        n = self.rng.choice(UNITS)
        zone = self.rng.choice((1, 2))
        self.screen.pointer_to(self.win[n], (W // 2, H // 2))
        self.screen.key(KEY_ALARM[zone], True)
        time.sleep(1.0)
        self.screen.key(KEY_ALARM[zone], False)
        say("alarm input %d tripped at unit %d" % (zone, n))
        self.pause(ALARM_SHOWN_S)
        if not self.at_home(n):
            self.press(n, ALARM_END, 1.5)
            self.type_code(n, SECURITY_CODE)
            time.sleep(1.5)
            say("alarm at unit %d ended%s" % (n, "" if self.at_home(n) else " (not home after)"))

    def type_code(self, n, code):
        for digit in code:
            i = int(digit) - 1 if digit != "0" else 10
            col, row = i % 3, i // 3
            self.press(n, (int(KEYPAD_X0 + (col + 0.5) * KEYPAD_KEY_W), int(KEYPAD_Y0 + (row + 0.5) * KEYPAD_KEY_H)),
                       0.4)

    def settings(self):
        n = self.rng.choice(UNITS)
        self.press(n, HOME_SETTINGS, 2.0)
        self.type_code(n, SERVICE_CODE)
        time.sleep(1.5)
        rows = self.rng.sample(range(SETTINGS_MENU_ROWS), self.rng.randint(1, 3))
        for row in rows:
            self.press(n, (SETTINGS_MENU_X, SETTINGS_MENU_Y0 + row * SETTINGS_MENU_STEP), 0.5)
            self.pause(PAGE_LOOK_S)
        self.press(n, SETTINGS_BACK)
        say("settings at unit %d: menu rows %s looked at" % (n, ",".join(str(r + 1) for r in rows)))

    def viewer_tab(self):
        """The viewer page in headless Chromium for a while, beside what the household does."""
        url = self.world.viewer_url()
        if not self.viewer or not url or self.viewer_run is not None:
            return
        seconds = self.rng.randint(*VIEWER_S)
        path = os.path.join(self.world.state, "logs", "household_viewer.log")
        self.viewer_said_from = (path, file_size(path))
        out = open(path, "ab")
        p = subprocess.Popen([PYTHON, CHROMIUM_DRIVE, "--url", url, "--seconds", str(seconds)], stdout=out,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        out.close()
        self.viewer_run = p
        say("viewer page opened for %d s (pid %d)" % (seconds, p.pid))

    def viewer_check(self, stop=False):
        p = self.viewer_run
        if p is None:
            return
        if stop and p.poll() is None:
            stop_child(p)
        if p.poll() is not None:
            result = [l for l in read_from(*self.viewer_said_from).splitlines() if l.startswith("RESULT ")]
            pages = json.loads(result[-1][7:]).get("pages", []) if result else []
            seen = "; ".join("%s, %s frames" % (pg.get("state"), pg.get("framesDecoded")) for pg in pages)
            say("viewer page closed (status %d): %s" % (p.returncode, seen or "no result"))
            self.viewer_run = None

    def act(self):
        self.viewer_check()
        for n in UNITS:
            self.go_home(n)
        kinds = list(ACTION_WEIGHTS)
        kind = self.rng.choices(kinds, [ACTION_WEIGHTS[k] for k in kinds])[0]
        self.counts[kind] = self.counts.get(kind, 0) + 1
        getattr(self, kind if kind != "viewer" else "viewer_tab")()


def stop_child(p):
    """A child of ours and what it started in its session: ended by its pid (its group)."""
    if p.poll() is None:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            p.wait(CHILD_STOP_S)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


# ---- RSS sampling and the disk writer ----------------------------------------------------------

class Sampler(threading.Thread):
    """VmRSS of each unit every minute into the CSV; a unit that ended is told once."""

    def __init__(self, world, csv_path, stopped):
        super().__init__(daemon=True)
        self.world, self.csv_path, self.stopped = world, csv_path, stopped
        self.told = set()
        self.start_t = time.monotonic()

    def sample(self):
        minute = (time.monotonic() - self.start_t) / 60.0
        row = [time.strftime("%Y-%m-%dT%H:%M:%S"), "%.2f" % minute]
        for n in UNITS:
            rss = self.world.rss_kib(n) if self.world.running(n) else None
            row.append("" if rss is None else str(rss))
            if rss is None and n not in self.told:
                self.told.add(n)
                say("unit %d ended; its log's last line: %s" % (n, self.world.last_line(n)))
        with open(self.csv_path, "a") as f:
            f.write(",".join(row) + "\n")
        say("rss " + " ".join("unit%d=%s KiB" % (n, row[1 + n] or "-") for n in UNITS))

    def run(self):
        if not os.path.exists(self.csv_path) or os.path.getsize(self.csv_path) == 0:
            with open(self.csv_path, "w") as f:
                f.write("time,minute," + ",".join("unit%d_rss_kib" % n for n in UNITS) + "\n")
        while True:
            self.sample()
            if self.stopped.wait(SAMPLE_PERIOD_S):
                self.sample()
                return


class DiskWriter(threading.Thread):
    """dd into the world's folder again and again during the stretches (minutes from start)."""

    def __init__(self, state, stretches, stopped):
        super().__init__(daemon=True)
        self.path = os.path.join(state, "dd.bin")
        self.stretches, self.stopped = stretches, stopped
        self.start_t = time.monotonic()
        self.proc = None

    def run(self):
        for begin, length in sorted(self.stretches):
            if self.stopped.wait(max(0.0, self.start_t + begin * 60 - time.monotonic())):
                return
            end = self.start_t + (begin + length) * 60
            say("disk writer on for %g min" % length)
            while time.monotonic() < end and not self.stopped.is_set():
                self.proc = subprocess.Popen(["dd", "if=/dev/zero", "of=" + self.path, "bs=1M", "count=4096",
                                              "oflag=direct"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                             start_new_session=True)
                while self.proc.poll() is None and time.monotonic() < end and not self.stopped.is_set():
                    time.sleep(0.5)
                stop_child(self.proc)
            self.remove()
            say("disk writer off")

    def remove(self):
        try:
            os.remove(self.path)
        except FileNotFoundError:
            pass



def parse_stretches(text):
    out = []
    for part in filter(None, (text or "").split(",")):
        begin, length = part.split(":")
        out.append((float(begin), float(length)))
    return out


def main():
    ap = argparse.ArgumentParser(description="A household at a running two-unit world.")
    ap.add_argument("--state", default=os.path.join(TOP, "build", "world"), help="the world's folder")
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rss-csv", default="rss.csv")
    ap.add_argument("--disk-writer", default="", help="START_MIN:LEN_MIN,... stretches of dd")
    ap.add_argument("--no-viewer", action="store_true", help="never open the viewer page")
    args = ap.parse_args()
    stretches = parse_stretches(args.disk_writer)

    stop_asked = threading.Event()

    def stop(*_):
        stop_asked.set()

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    world = World(os.path.abspath(args.state))
    screen = Screen(world.display())
    rng = random.Random(args.seed)
    home = Household(world, screen, rng, not args.no_viewer, stop_asked)
    say("household: seed %d, %g min, units %s, display %s" % (args.seed, args.minutes, world.pids, world.display()))
    sampler = Sampler(world, args.rss_csv, stop_asked)
    writer = DiskWriter(world.state, stretches, stop_asked)
    sampler.start()
    writer.start()
    end = time.monotonic() + args.minutes * 60
    try:
        for n in UNITS:
            home.arm(n)
        while time.monotonic() < end and not stop_asked.is_set():
            if not all(world.running(n) for n in UNITS):
                say("a unit ended: the household stops")
                break
            home.act()
            stop_asked.wait(min(rng.uniform(*ACTION_GAP_S), max(0.0, end - time.monotonic())))
    finally:
        stop_asked.set()
        home.viewer_check(stop=True)
        writer.join()  # it ends its dd and removes the file
        writer.remove()
        sampler.join()
        screen.close()
        say("household done: %s" % ", ".join("%s %d" % kv for kv in sorted(home.counts.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
