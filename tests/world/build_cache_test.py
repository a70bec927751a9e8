#!/usr/bin/python3
"""The compiler cache of a build (cmake/ccache.cmake): in the build folder when the user has no
ccache setup of their own, nothing of it in the home; the user's own cache when CCACHE_DIR names
one (at configure time or only at compile time) or a ccache configuration file in the home sets
cache_dir. Each case configures and builds a one-file project that includes the module, with a
home and a temporary folder of its own, as the project's CMakeLists.txt does.

Usage: build_cache_test.py CCACHE_MODULE
"""
import os
import shutil
import subprocess
import sys
import tempfile

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(cache_probe LANGUAGES CXX)
include(%s)
add_executable(probe probe.cpp)
"""


def files_under(path):
    out = []
    for root, _, names in os.walk(path):
        out.extend(os.path.relpath(os.path.join(root, n), path) for n in names)
    return sorted(out)


def main(module):
    if not shutil.which("ccache"):
        print("ccache is not installed (scripts/setup installs it)")
        return 1
    failures = []
    top = tempfile.mkdtemp(prefix="build-cache-test-")
    try:
        src = os.path.join(top, "src")
        os.makedirs(src)
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT % module)
        with open(os.path.join(src, "probe.cpp"), "w") as f:
            f.write("int main() { return 0; }\n")

        def run_case(name, configure_env, build_env, home_conf=None):
            case = os.path.join(top, name)
            home, tmp, build = (os.path.join(case, d) for d in ("home", "tmp", "build"))
            for d in (home, tmp):
                os.makedirs(d)
            if home_conf:
                os.makedirs(os.path.join(home, ".config", "ccache"))
                with open(os.path.join(home, ".config", "ccache", "ccache.conf"), "w") as f:
                    f.write("cache_dir = %s\n" % os.path.join(case, home_conf))
            base = {k: v for k, v in os.environ.items()
                    if not k.startswith("CCACHE_") and k not in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME")}
            base.update(HOME=home, TMPDIR=tmp)
            for step, extra in (("configure", configure_env), ("build", build_env)):
                env = dict(base, **{k: v.replace("CASE", case) for k, v in extra.items()})
                cmd = (["cmake", "-S", src, "-B", build, "-G", "Ninja"] if step == "configure"
                       else ["cmake", "--build", build])
                r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if r.returncode != 0:
                    failures.append("%s: %s failed:\n%s" % (name, step, r.stdout))
                    return None
            return case

        def expect(name, cond, what):
            if not cond:
                failures.append("%s: %s" % (name, what))

        # No setup of the user's own: the cache is in the build folder, the home stays empty.
        case = run_case("plain", {}, {})
        if case:
            expect("plain", files_under(os.path.join(case, "home")) == [],
                   "the home got %s" % files_under(os.path.join(case, "home")))
            expect("plain", files_under(os.path.join(case, "build", "ccache")) != [],
                   "nothing in the build folder's cache")
        # CCACHE_DIR at configure and compile time, or only when compiling: the user's cache.
        for name, conf_env in (("env", {"CCACHE_DIR": "CASE/mine"}), ("env-later", {})):
            case = run_case(name, conf_env, {"CCACHE_DIR": "CASE/mine"})
            if case:
                expect(name, files_under(os.path.join(case, "mine")) != [], "nothing in CCACHE_DIR")
                expect(name, not os.path.exists(os.path.join(case, "build", "ccache")),
                       "a cache in the build folder beside the user's")
                expect(name, files_under(os.path.join(case, "home")) == [], "the home got files")
        # A configuration file naming the cache: the user's cache, the file left as it was.
        case = run_case("config", {}, {}, home_conf="conf-cache")
        if case:
            expect("config", files_under(os.path.join(case, "conf-cache")) != [],
                   "nothing in the configured cache_dir")
            expect("config", not os.path.exists(os.path.join(case, "build", "ccache")),
                   "a cache in the build folder beside the user's")
            expect("config", files_under(os.path.join(case, "home")) == [".config/ccache/ccache.conf"],
                   "the home got %s" % files_under(os.path.join(case, "home")))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
