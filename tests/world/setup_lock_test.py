#!/usr/bin/python3
"""scripts/setup while another apt holds the package system's locks: it waits for the package
lists' lock and then for dpkg's, and installs once both are free, instead of stopping at once.

apt, dpkg-query, sudo and sleep are stand-ins on PATH (the host's package system is never
touched): the stand-in apt takes a lock as held while its file exists, and behaves as apt 2.x
does with it: "update" fails at once; "install" waits for it when given DPkg::Lock::Timeout,
and fails at once without.

Usage: setup_lock_test.py SETUP_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WAIT_S = 60.0  # generous: only a setup that hangs takes this long

APT = r"""#!/bin/bash
echo "apt-get $*" >> "$FAKE/apt.log"
if [[ " $* " == *" update "* ]]; then
  if [ -e "$FAKE/lists-held" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
    exit 100
  fi
  echo "Reading package lists..."
  exit 0
fi
if [ -e "$FAKE/dpkg-held" ]; then
  if [[ " $* " != *"DPkg::Lock::Timeout="* ]]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (apt-get)" >&2
    exit 100
  fi
  echo "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend." >&2
  while [ -e "$FAKE/dpkg-held" ]; do /bin/sleep 0.05; done
fi
echo "installed"
"""
STAND_INS = {
    "apt-get": APT,
    "dpkg-query": "#!/bin/sh\nexit 1\n",  # nothing installed
    "sudo": "#!/bin/sh\nexec \"$@\"\n",
    "sleep": "#!/bin/sh\nexec /bin/sleep 0.05\n",  # setup's pause between tries, short
}


def wait_for(pred):
    end = time.monotonic() + WAIT_S
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    return pred()


def main():
    setup = os.path.abspath(sys.argv[1])
    fake = tempfile.mkdtemp(prefix="monitor-setup-")
    try:
        bin_dir = os.path.join(fake, "bin")
        os.mkdir(bin_dir)
        for name, text in STAND_INS.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        for lock in ("lists-held", "dpkg-held"):
            open(os.path.join(fake, lock), "w").close()
        env = dict(os.environ, FAKE=fake, PATH=bin_dir + ":" + os.environ["PATH"])
        p = subprocess.Popen([setup], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = []
        reader = threading.Thread(target=lambda: out.extend(p.stdout), daemon=True)
        reader.start()
        said = lambda text: any(text in line for line in out)
        ok = True
        for text, lock in (("waiting for it", "lists-held"), ("Waiting for cache lock", "dpkg-held")):
            if not wait_for(lambda: said(text) or p.poll() is not None) or not said(text):
                print("setup did not wait for the lock (%s):\n%s" % (lock, "".join(out)))
                ok = False
                break
            os.remove(os.path.join(fake, lock))
        try:
            rc = p.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = p.wait()
        reader.join(WAIT_S)
        if rc != 0 or not said("installed"):
            print("setup ended with %d:\n%s" % (rc, "".join(out)))
            ok = False
        return 0 if ok else 1
    finally:
        shutil.rmtree(fake, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
