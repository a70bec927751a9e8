#!/usr/bin/python3
"""The world's virtual display (world.py --xvfb) leaves nothing in the host's temporary folder
that was not there before, and takes nothing away that was: the X server leaves its sockets'
folder behind when it made it, and its lock and socket when it is killed.

Xvfb is a stand-in on PATH that keeps its files where the test says (the launcher's X_TMP set
to the test's folder), and behaves as the real one does there: it makes the sockets' folder
when there is none, writes its lock with its process id, binds its socket, and on SIGTERM
removes the socket and the lock and leaves the folder. A stubborn one ignores SIGTERM and is
killed. One case has another display's socket in the folder before the world starts, one has
another display come while it runs, one has another world's server take the free number the
world chose just before the world's own server starts there (which then ends, as the real one
does on a display that is already active).

Usage: display_test.py WORLD_PY
"""
import argparse
import importlib.util
import os
import shutil
import sys
import tempfile

XVFB = r"""#!/usr/bin/python3
import os, signal, socket, sys, time
tmp = os.environ["FAKE_X_TMP"]
n = int(sys.argv[1][1:])
sockets = os.path.join(tmp, ".X11-unix")
sock_path = os.path.join(sockets, "X%d" % n)
lock_path = os.path.join(tmp, ".X%d-lock" % n)
os.makedirs(sockets, exist_ok=True)
os.chmod(sockets, 0o1777)
if os.environ.get("FAKE_X_TAKEN") == str(n):
    open(sock_path, "w").close()
    with open(lock_path, "w") as f:
        f.write("%10d\n" % 1)
if os.path.exists(lock_path):
    sys.stderr.write("Server is already active for display %d\n" % n)
    sys.exit(1)
with open(lock_path, "w") as f:
    f.write("%10d\n" % os.getpid())
s = socket.socket(socket.AF_UNIX)
s.bind(sock_path)
s.listen(1)

def end(*_):
    if os.environ.get("FAKE_X_STUBBORN"):
        return
    os.remove(sock_path)
    os.remove(lock_path)
    sys.exit(0)

signal.signal(signal.SIGTERM, end)
while True:
    time.sleep(0.05)
"""


def load_world(path):
    found = importlib.util.spec_from_file_location("world", path)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    return mod


def listing(folder):
    out = []
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            out.append(os.path.relpath(os.path.join(top, name), folder))
    return sorted(out)


def env_set(name, value):
    """Tells the fake server a case's setting; None leaves it out."""
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


def run_case(world, work, before, during, stubborn, taken):
    """One world with a display: before makes what the folder holds at the start, during adds
    another display's files while it runs, taken is the number another world's server takes
    first (or None). The world's display and the folder's listing after the world ended."""
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    world.X_TMP = tmp
    before(tmp)
    os.environ["FAKE_X_TMP"] = tmp
    env_set("FAKE_X_STUBBORN", "1" if stubborn else None)
    env_set("FAKE_X_TAKEN", None if taken is None else str(taken))
    args = argparse.Namespace(build=work, state=os.path.join(work, "state"), units=1, headless=False, xvfb=True,
                              viewer_host="127.0.0.1", viewer_port=0)
    w = world.World(args)
    os.makedirs(w.logs)
    display = None
    try:
        display = w.start_display()
        during(tmp)
    finally:
        w.stop_all()
    return display, listing(tmp)


def another_display(n):
    def make(tmp):
        os.makedirs(os.path.join(tmp, ".X11-unix"), exist_ok=True)
        open(os.path.join(tmp, ".X11-unix", "X%d" % n), "w").close()
        with open(os.path.join(tmp, ".X%d-lock" % n), "w") as f:
            f.write("%10d\n" % 1)
    return make


def nothing(tmp):
    pass


CASES = [
    # name, before, during, stubborn server, number taken first, the world's display, what the
    # folder holds after
    ("no sockets' folder before", nothing, nothing, False, None, ":90", []),
    ("a killed server", nothing, nothing, True, None, ":90", []),
    ("another display's before", another_display(5), nothing, False, None, ":90",
     [".X11-unix", ".X11-unix/X5", ".X5-lock"]),
    ("another display's before, a killed server", another_display(5), nothing, True, None, ":90",
     [".X11-unix", ".X11-unix/X5", ".X5-lock"]),
    ("another display came meanwhile", nothing, another_display(150), False, None, ":90",
     [".X11-unix", ".X11-unix/X150", ".X150-lock"]),
    ("another world's server took the number first", nothing, nothing, False, 90, ":91",
     [".X11-unix", ".X11-unix/X90", ".X90-lock"]),
]


def main():
    world = load_world(os.path.abspath(sys.argv[1]))
    world.STOP_WAIT_S = 1.0  # the stubborn server is killed after it
    world.log = lambda text: None
    work = tempfile.mkdtemp(prefix="monitor-display-")
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    with open(os.path.join(bin_dir, "Xvfb"), "w") as f:
        f.write(XVFB)
    os.chmod(os.path.join(bin_dir, "Xvfb"), 0o755)
    os.environ["PATH"] = bin_dir + ":" + os.environ["PATH"]
    ok = True
    try:
        for i, (name, before, during, stubborn, taken, want_display, want) in enumerate(CASES):
            case_dir = os.path.join(work, "case%d" % i)
            os.makedirs(case_dir)
            display, got = run_case(world, case_dir, before, during, stubborn, taken)
            if display != want_display:
                print("%s: the world's display is %s, want %s" % (name, display, want_display))
                ok = False
            if got != want:
                print("%s: the temporary folder holds %s, want %s" % (name, got, want))
                ok = False
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
