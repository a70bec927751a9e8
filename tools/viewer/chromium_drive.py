#!/usr/bin/python3
"""Headless Chromium driven through chromedriver (python3-selenium): opens viewer pages, lets
them run, and reports what each page's window.viewerStats() says.

  chromium_drive.py --url URL [--pages N] [--seconds S] [--stagger-ms MS] [--talk-pages LIST]
                    [--commands FILE] [--mdns] [--screenshot FILE] [--screenshot-page K]
                    [--keep-open] [--profile DIR] [--log FILE]

Opens N tabs of URL in one Chromium (tab k is opened MS after tab k-1, so their order at the
monitor is known), clicks "Talk" on the tabs listed (comma-separated indexes, 0 first) once
they are live, samples every tab's stats each second for S seconds, takes a PNG screenshot of
tab K at the end, and prints one JSON line per sample ({"t": seconds, "pages": [stats...]})
and a last line "RESULT " + {"pages": [final stats...], "frames": [[framesDecoded per sample]
per tab]}. Then each tab ends its session (window.viewerClose()) unless --keep-open. Exit status 0 when the run itself worked (what the pages saw is the caller's to
judge), 2 when Chromium could not be driven.

With --commands, the caller steers the tabs while they run: at each sample the harness reads
the lines added to FILE since the last one and acts on each, in order: "talk K" presses the
tab's "Talk" button, "close K" ends the tab's session and closes the tab (its stats read
{"state": "tab closed"} from then on), "quit" ends the sampling there as if its time were up. With --mdns the host candidates keep the mDNS names a
browser gives them by default: the microphone is then not granted by itself either (a page
that may use it is shown the host addresses), so "Talk" gets no microphone.

Chromium runs with a fresh profile (its home files kept there too), no sandbox (tests run as root), a fake microphone (a beep)
granted without asking, sound allowed to play without a gesture, and host candidates shown as
addresses rather than mDNS names (unless --mdns). The page's origin counts as secure, so the microphone may
be used when the page is not served from loopback. Chromium gathers no loopback candidates: run it in a network
namespace whose interface reaches the monitor (tests/support/chromium_viewer.h).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
         "--autoplay-policy=no-user-gesture-required", "--window-size=1024,700"]
# A fake microphone granted without asking, and host candidates by address: Chromium shows a
# page that may use the microphone its host addresses anyway.
NO_MDNS = ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
           "--disable-features=WebRtcHideLocalIpsWithMdns"]
CLOSED_TAB = {"state": "tab closed"}
STATS_SCRIPT = "const done = arguments[arguments.length - 1];" \
               "(window.viewerStats ? window.viewerStats() : Promise.resolve({state: 'no page'}))" \
               ".then(done, (e) => done({state: 'error', error: String(e)}));"

CLOSE_SCRIPT = "const done = arguments[arguments.length - 1];" \
               "(window.viewerClose ? window.viewerClose() : Promise.resolve()).then(done, done);"


def parse_args(argv):
    p = argparse.ArgumentParser(description="headless Chromium on the viewer page")
    p.add_argument("--url", required=True)
    p.add_argument("--pages", type=int, default=1)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--stagger-ms", type=int, default=0)
    p.add_argument("--talk-pages", default="")
    p.add_argument("--commands", default="", help="file of commands the caller adds while the tabs run")
    p.add_argument("--mdns", action="store_true", help="host candidates named by mDNS, as by default")
    p.add_argument("--screenshot", default="")
    p.add_argument("--screenshot-page", type=int, default=0)
    p.add_argument("--keep-open", dest="close", action="store_false",
                   help="leave the sessions to time out instead of closing them at the end")
    p.add_argument("--profile", default="", help="profile folder (default: a fresh temporary one)")
    p.add_argument("--log", default="", help="Chromium's own log")
    return p.parse_args(argv)


def quiet_home(profile):
    """The environment Chromium runs in. Chromium keeps crash reports and settings caches in the
    home (~/.config/chromium, ~/.cache/dconf), and the sound server's client it loads makes a
    runtime folder in /tmp with a link to it in the home: all of it goes into the profile's
    folder, and so goes with it."""
    home = os.path.join(profile, "home")
    sound = os.path.join(home, "sound")
    os.makedirs(sound, mode=0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    if not env.get("XDG_RUNTIME_DIR") and not env.get("PULSE_RUNTIME_PATH"):
        env["PULSE_RUNTIME_PATH"] = sound
    return env


def start_driver(profile, log, origin, mdns):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    flags = FLAGS + ([] if mdns else NO_MDNS)
    for f in flags + ["--user-data-dir=" + profile, "--unsafely-treat-insecure-origin-as-secure=" + origin]:
        opts.add_argument(f)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=CHROMEDRIVER, log_path=log or os.devnull, env=quiet_home(profile))
    drv = webdriver.Chrome(service=service, options=opts)
    drv.set_script_timeout(10)
    return drv


def origin_of(url):
    u = urllib.parse.urlsplit(url)
    return "%s://%s" % (u.scheme, u.netloc)


def stats(drv, handle):
    drv.switch_to.window(handle)
    try:
        return drv.execute_async_script(STATS_SCRIPT)
    except Exception as exc:  # a crashed or stuck tab is reported, not fatal
        return {"state": "error", "error": str(exc).splitlines()[0] if str(exc) else type(exc).__name__}


def click_talk(drv, handle):
    drv.switch_to.window(handle)
    drv.find_element("id", "talk").click()


def close_tab(drv, handle):
    drv.switch_to.window(handle)
    try:
        drv.execute_async_script(CLOSE_SCRIPT)
    except Exception:
        pass  # the tab's leaving says goodbye too
    drv.close()


class Commands:
    """The lines a caller adds to its command file while the tabs run."""

    def __init__(self, path):
        self.path = path
        self.done = 0

    def new(self):
        if not self.path:
            return []
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = [ln.split() for ln in f.read().splitlines() if ln.strip()]
        except OSError:
            return []
        fresh = lines[self.done:]
        self.done = len(lines)
        return fresh


def obey(drv, handles, closed, command):
    """One command ("talk K", "close K", "quit"); a bad one is reported and skipped. True for
    "quit"."""
    if command == ["quit"]:
        print(json.dumps({"done": "quit"}), flush=True)
        return True
    try:
        verb, k = command[0], int(command[1])
        if k in closed or not 0 <= k < len(handles):
            raise ValueError("no such tab")
        if verb == "talk":
            click_talk(drv, handles[k])
        elif verb == "close":
            close_tab(drv, handles[k])
            closed.add(k)
        else:
            raise ValueError("unknown command")
        print(json.dumps({"done": " ".join(command)}), flush=True)
    except (IndexError, ValueError) as exc:
        print(json.dumps({"bad command": " ".join(command), "error": str(exc)}), flush=True)
    return False


def run(args):
    talk = {int(x) for x in args.talk_pages.split(",") if x.strip()}
    profile = args.profile or tempfile.mkdtemp(prefix="viewer-chromium-")
    drv = None
    try:
        drv = start_driver(profile, args.log, origin_of(args.url), args.mdns)
        handles = []
        for k in range(args.pages):
            if k:
                time.sleep(args.stagger_ms / 1000.0)
                drv.switch_to.new_window("tab")
            drv.get(args.url)
            handles.append(drv.current_window_handle)
        frames = [[] for _ in handles]
        talked = set()
        closed = set()
        commands = Commands(args.commands)
        last = []
        start = time.monotonic()
        while True:
            t = time.monotonic() - start
            quit_now = False
            for command in commands.new():
                quit_now = obey(drv, handles, closed, command) or quit_now
            last = [dict(CLOSED_TAB) if k in closed else stats(drv, h) for k, h in enumerate(handles)]
            for k, s in enumerate(last):
                frames[k].append(s.get("framesDecoded", 0))
                if k in talk and k not in talked and s.get("state") == "live":
                    click_talk(drv, handles[k])
                    talked.add(k)
            print(json.dumps({"t": round(t, 1), "pages": last}), flush=True)
            if t >= args.seconds or quit_now:
                break
            time.sleep(max(0.0, 1.0 - (time.monotonic() - start - t)))
        if args.screenshot and 0 <= args.screenshot_page < len(handles) and args.screenshot_page not in closed:
            drv.switch_to.window(handles[args.screenshot_page])
            drv.save_screenshot(args.screenshot)
        print("RESULT " + json.dumps({"pages": last, "frames": frames}), flush=True)
        if args.close:
            for h in [h for k, h in enumerate(handles) if k not in closed]:
                drv.switch_to.window(h)
                try:
                    drv.execute_async_script(CLOSE_SCRIPT)
                except Exception:
                    pass  # the monitor's keepalive ends the session anyway
        return 0
    finally:
        if drv:
            drv.quit()
        if not args.profile:
            shutil.rmtree(profile, ignore_errors=True)


def main(argv):
    args = parse_args(argv)
    try:
        return run(args)
    except Exception as exc:
        print("chromium_drive: %s: %s" % (type(exc).__name__, exc), file=sys.stderr, flush=True)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
