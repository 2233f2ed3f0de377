"""Shared pieces of the vmwin gui checks: arguments, the skip without a
display, a fresh HOME and work folder per check, runs with a time limit
(vmwin scripts, vmprobe, the batch aligning fountain-P11), the JSON files
the runs write, the dump's nodes and the screenshots' pixels."""

import argparse
import json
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

    @property
    def vmprobe(self):
        """vmprobe, built beside vmwin."""
        return os.path.join(os.path.dirname(self.args.vmwin), "vmprobe")

    def fountain_images(self):
        """The fountain-P11 photographs under --data; the check is skipped
        without them."""
        images = os.path.join(self.args.data or "", "fountain-P11", "images")
        if not self.args.data or not os.path.isdir(images):
            print("no fountain-P11 photographs: skipped")
            sys.exit(SKIP)
        return images

    def batch_align(self, images, name="f.vmproj", timeout=600):
        """Aligns the photographs with the batch program and saves the
        project as `name` in the work folder, with settings, home and
        temporary folders of its own; whether the project was written."""
        folders = {k: self.path("batch-" + name, k) for k in ("config", "home", "temp")}
        for folder in folders.values():
            os.makedirs(folder, exist_ok=True)
        try:
            result = self.run([self.args.veldmark, "-addFolder", images, "-align", "-save", name, "-quit"],
                              timeout=timeout, XDG_CONFIG_HOME=folders["config"], HOME=folders["home"],
                              VELDMARK_TEMP_DIR=folders["temp"])
        except subprocess.TimeoutExpired:
            self.expect(False, "the batch did not align %s within %d s" % (name, timeout))
            return False
        self.expect(result.returncode == 0, "the batch aligns %s (got %d: %s)" % (name, result.returncode,
                                                                                  result.stderr[-400:]))
        return result.returncode == 0 and os.path.isfile(self.path(name))

    def vmwin_script(self, settings, script, what, timeout=300):
        """Runs a vmwin script (-c) in the settings folder `settings`
        without multisampling: the result, or None when it did not end in
        time (reported as `what`)."""
        try:
            return self.run([self.args.vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script],
                            timeout=timeout)
        except subprocess.TimeoutExpired:
            self.expect(False, "%s: vmwin did not end within %d s" % (what, timeout))
            return None

    def vmwin_script_ok(self, settings, script, what, timeout=300):
        """The same run, reported unless it exits 0; whether it did. The
        files a failed or stopped run wrote are still there to read."""
        result = self.vmwin_script(settings, script, what, timeout)
        if result is None:
            return False
        self.expect(result.returncode == 0, "%s runs (got %d: %s)" % (what, result.returncode, result.stderr.strip()))
        return result.returncode == 0

    def vmprobe_output(self, *arguments, timeout=300):
        """What vmprobe prints for the arguments, or None (reported) when it
        fails or does not end in time."""
        try:
            result = self.run([self.vmprobe] + list(arguments), timeout=timeout)
        except subprocess.TimeoutExpired:
            self.expect(False, "vmprobe %s did not end within %d s" % (" ".join(arguments), timeout))
            return None
        self.expect(result.returncode == 0, "vmprobe %s runs (got %d: %s)" %
                    (" ".join(arguments), result.returncode, result.stderr.strip()[-400:]))
        return result.stdout if result.returncode == 0 else None

    def load_json(self, name):
        """A JSON file of the work folder, or None when it is missing or
        broken."""
        try:
            with open(self.path(name)) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def camera_pose(self, name):
        """The rotation (3 x 3) and position of a `camera N out` file as
        numpy arrays, or (None, None) when it is missing (reported)."""
        import numpy

        data = self.load_json(name)
        self.expect(data is not None, "%s is written" % name)
        if data is None:
            return None, None
        return numpy.array(data["rotation"], dtype=float), numpy.array(data["position"], dtype=float)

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
