"""Shared pieces of the vmwin gui checks: arguments, the skip without a
display, a fresh HOME and work folder per check, runs with a time limit,
the dump's nodes and the screenshots' pixels."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


class Check:
    def __init__(self, description):
        parser = argparse.ArgumentParser(description=description)
        parser.add_argument("--vmwin", required=True)
        parser.add_argument("--veldmark", required=True)
        parser.add_argument("--data", default=None)
        self.args = parser.parse_args()
        if not os.environ.get("DISPLAY"):
            print("no DISPLAY: skipped")
            sys.exit(SKIP)
        self.work = tempfile.mkdtemp(prefix="vmwin-check-")
        self.home = os.path.join(self.work, "home")
        os.mkdir(self.home)
        self.failures = []

    def env(self, **changes):
        env = dict(os.environ)
        env["HOME"] = self.home
        # Nothing of the caller's settings may reach a run.
        for name in ("XDG_CONFIG_HOME", "VELDMARK_MACHINE_SETTINGS_DIR", "VELDMARK_TEMP_DIR"):
            env.pop(name, None)
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def run(self, command, timeout=120, **env):
        return subprocess.run(command, cwd=self.work, env=self.env(**env), capture_output=True, text=True,
                              timeout=timeout)

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL:", what)

    def finish(self):
        if self.failures:
            print("%d failure(s); work folder kept: %s" % (len(self.failures), self.work))
            sys.exit(1)
        shutil.rmtree(self.work, ignore_errors=True)
        print("ok")
        sys.exit(0)


def walk(node):
    yield node
    for child in node["children"]:
        yield from walk(child)


def find(nodes, name):
    """The first node of that object name in the windows' trees."""
    for window in nodes:
        for node in walk(window):
            if node["objectName"] == name:
                return node
    return None


def near(colour, wanted, tolerance=2):
    return all(abs(int(a) - int(b)) <= tolerance for a, b in zip(colour, wanted))


def load_rgb(path):
    """The PNG as an H x W x 3 array, refusing anything but 24-bit RGB."""
    from PIL import Image
    import numpy
    image = Image.open(path)
    if image.mode != "RGB":
        raise ValueError("%s is %s, not 24-bit RGB" % (path, image.mode))
    return numpy.asarray(image)


def commonest(pixels):
    """The colour most pixels of an N x 3 array have."""
    import numpy
    colours, counts = numpy.unique(pixels.reshape(-1, 3), axis=0, return_counts=True)
    return tuple(int(c) for c in colours[counts.argmax()])
