"""The export checks' one fixture: a Bundler scene of six 320 x 240
cameras on a circle round 300 points that every camera sees, made with
numpy and saved as a project by the batch program; the batch's view of a
window run's settings folder; a program folder of the build's files with
some of them replaced; and a recording `xdg-open` first on PATH."""

import os
import stat

WIDTH, HEIGHT, FOCAL, CAMERAS, POINTS = 320, 240, 300.0, 6, 300


def require_tools(check, probe=True):
    """Ends the check as skipped (its work folder removed) unless vmwin,
    Veldmark, vmprobe (when `probe`), numpy and PIL are there."""
    import shutil
    import sys

    import vmwin_check
    programs = [check.args.vmwin, check.args.veldmark] + ([check.vmprobe] if probe else [])
    missing = [p for p in programs if not os.access(p, os.X_OK)]
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError:
        missing.append("numpy or PIL")
    if missing:
        shutil.rmtree(check.work, ignore_errors=True)
        print("no %s: skipped" % ", ".join(missing))
        sys.exit(vmwin_check.SKIP)


def write_png48(path, pixels):
    """`pixels` (h x w x 3, uint16) as a 48-bit RGB PNG, which PIL cannot
    write."""
    import struct
    import zlib

    import numpy as np
    height, width = pixels.shape[:2]
    rows = b"".join(b"\0" + row.astype(">u2").tobytes() for row in np.asarray(pixels, np.uint16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_scene(folder, seed=199, deep=False):
    """scene.out and its six images in `folder` (JPEG, or 48-bit PNG when
    `deep`); the scene file's path."""
    import numpy as np
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(seed)
    points = rng.uniform([-1, -1, 0], [1, 1, 1], size=(POINTS, 3))
    flip = np.diag([1.0, -1.0, -1.0])
    lines = ["# Bundle file v0.3", "%d %d" % (CAMERAS, POINTS)]
    cameras = []
    for i in range(CAMERAS):
        a = 2 * np.pi * i / CAMERAS
        centre = np.array([6 * np.cos(a), 6 * np.sin(a), 1.0 + 0.3 * i])
        z = np.array([0.0, 0.0, 0.5]) - centre
        z /= np.linalg.norm(z)
        x = np.cross(z, [0.0, 0.0, 1.0])
        x /= np.linalg.norm(x)
        r = np.vstack([x, np.cross(z, x), z])
        t = -r @ centre
        cameras.append((r, t))
        lines.append("%.17g 0 0" % FOCAL)
        lines += ["%.17g %.17g %.17g" % tuple(row) for row in flip @ r]
        lines.append("%.17g %.17g %.17g" % tuple(flip @ t))
        if deep:
            pixels = np.empty((HEIGHT, WIDTH, 3), np.uint16)
            pixels[:] = (10000 * i, 23000, 51000)
            write_png48(os.path.join(folder, "%05d.png" % i), pixels)
        else:
            Image.new("RGB", (WIDTH, HEIGHT), (40 * i, 90, 200)).save(os.path.join(folder, "%05d.jpg" % i),
                                                                      quality=90)
    for j, p in enumerate(points):
        lines.append("%.17g %.17g %.17g" % tuple(p))
        lines.append("128 128 128")
        views = []
        for i, (r, t) in enumerate(cameras):
            c = r @ p + t
            views.append("%d %d %.17g %.17g" % (i, j, FOCAL * c[0] / c[2], -FOCAL * c[1] / c[2]))
        lines.append("%d %s" % (CAMERAS, " ".join(views)))
    path = os.path.join(folder, "scene.out")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def settings_env(settings, **extra):
    """The environment that gives a batch run the settings folder
    `settings` of a window run (`vmwin --settings-dir`), with `extra`."""
    for sub in ("machine", "temp"):
        os.makedirs(os.path.join(settings, sub), exist_ok=True)
    return dict(XDG_CONFIG_HOME=settings, VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(settings, "machine"),
                VELDMARK_TEMP_DIR=os.path.join(settings, "temp"), **extra)


def make_project(check, name="p.vmproj", folder="scene", deep=False):
    """The scene (its images in `folder`, 48-bit when `deep`) saved as
    `name` in the work folder by the batch program; whether it was written
    (a failure is reported)."""
    scene = write_scene(check.path(folder), deep=deep)
    result = check.run([check.args.veldmark, "-load", scene, "-save", check.path(name), "-quit"], timeout=300,
                       **settings_env(check.path("batch-config")))
    check.expect(result.returncode == 0 and os.path.isfile(check.path(name)),
                 "the batch saves the scene as %s (exit %d: %s)" % (name, result.returncode,
                                                                   result.stderr.strip()[-300:]))
    return result.returncode == 0 and os.path.isfile(check.path(name))


def program_folder(check, own, name="prog"):
    """A folder of links to the build's program files, but for the files of
    `own` (name: text, None leaves the file out), written there; its path
    with a trailing '/'."""
    bin_folder = os.path.dirname(os.path.abspath(check.args.vmwin))
    folder = check.path(name)
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(bin_folder):
        if entry not in own:
            os.symlink(os.path.join(bin_folder, entry), os.path.join(folder, entry))
    for entry, text in own.items():
        if text is None:
            continue
        with open(os.path.join(folder, entry), "w") as f:
            f.write(text)
    return folder + "/"


def recording_opener(check):
    """A folder holding an `xdg-open` that appends each call's arguments, one
    line a call, to the record file; (folder, record file)."""
    folder = check.path("opener")
    os.makedirs(folder, exist_ok=True)
    record = check.path("opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % record)
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return folder, record


def opened_calls(record):
    """The recorded calls, oldest first."""
    if not os.path.isfile(record):
        return []
    with open(record) as f:
        return [line.rstrip("\n") for line in f]
