#!/usr/bin/env python3
"""Outside check of `vmprobe gl-shot PROJECT`: fountain-P11's sparse cloud,
camera frusta and ground grid on the GL renderer.

Aligns fountain-P11 headless (`Veldmark -addFolder ... -align -save f.vmproj
-quit`) and reads the component with the most cameras with `vmprobe
project-cameras --points`. The reference is drawn here from those records
and the camera file alone, in double, with a depth buffer:
- every tie point with W != 0 at (X/W, Y/W, Z/W) as one pixel in its colour
  (opaque);
- every camera's frustum as white lines: the apex at the centre -R^T t, a
  base of width k = 0.2 / scene scale (1 for fountain-P11's alignment of
  free scale) at k x f along R's third row,
  height k x (image h / w), twelve border points (four a side, corners
  shared) joined in a loop and the four corners joined to the apex;
- unless --no-grid, the 402 grid lines x = k and y = k (k = -100 .. 100) on
  z = 0 from -100 to 100: black for k = 0, 0x20 grey for every tenth, else
  0x40 grey, drawn a little farther than what lies on the plane.
Lines are clipped at the near distance 0.01 and drawn one pixel a column
(or row) along their major axis at the pixel centres; the target is
cleared to (0.1, 0.1, 0.1). The projection follows the camera rules of
check_gl_shot.py.

Two views: a little behind camera 0's centre looking at the median tie
point, and high above the cameras and the median point looking down; each with and without the
grid. The rule: covered-pixel masks (a channel more than 4/255 from the
background) at IoU >= 0.97 after a 1-pixel dilation of both, over the pixels
covered in both a mean channel difference of at most 6/255 with at most 2 %
beyond 24/255, at least 90 % of the reference's white frame pixels white
(above 0.7) within a pixel in the shot, "shot W H" and "frames 3" (one frame, two trailing, nothing
for the three calls after). With --samples 4 the shot covers between 0.9 and
1.6 times the pixels of the one-sample shot. A missing project and a camera
file of a zero viewport are refused with exit 1 and a message.

Usage: check_gl_shot_project.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_gl_shot import dilate, probe_environment, projection_scales, read_png  # noqa: E402

WIDTH, HEIGHT = 480, 360
BACKGROUND = 0.1
COVERED = 4 / 255
NEAR = 0.01
GRID_HALF, GRID_CELL = 100, 1.0
GRID_PUSH = 1.00001
# An alignment of free scale keeps the component's scene scale at 1.
SCENE_SCALE = 1.0
PROJECTION = {"type": 1, "focal": 1.22, "orthoFactor": 0.02, "frameAspect": 0.75, "fitMode": 1}


def fmt(x):
    return "%.9g" % x


def camera_text(position, rows):
    return ("{\"position\": [%s],\n \"rotation\": [%s],\n \"projection\": {\"type\": 1, \"focal\": 1.22, "
            "\"orthoFactor\": 0.02, \"frameAspect\": 0.75, \"fitMode\": 1},\n \"viewport\": [%d, %d]}\n" % (
                ", ".join(fmt(x) for x in position),
                ", ".join("[" + ", ".join(fmt(x) for x in row) + "]" for row in rows), WIDTH, HEIGHT))


def as_read(values):
    """What the probe reads back from the text: the floats of %.9g."""
    return np.array([float(np.float32(float(fmt(x)))) for x in np.ravel(values)]).reshape(np.shape(values))


def look_rows(forward, up_hint):
    forward = forward / np.linalg.norm(forward)
    left = np.cross(up_hint, forward)
    left /= np.linalg.norm(left)
    up = np.cross(forward, left)
    return np.array([left, up, forward])


def parse_project(text):
    components, cameras, points = [], {}, {}
    for line in text.splitlines():
        f = line.split(" ")
        if f[0] == "component":
            components.append((int(f[1]), int(f[f.index("cameras") + 1])))
        elif f[0] == "camera":
            ri = f.index("R")
            r = np.array([float(x) for x in f[ri + 1:ri + 10]]).reshape(3, 3)
            t = np.array([float(x) for x in f[ri + 11:ri + 14]])
            cameras.setdefault(int(f[1]), []).append(
                {"input": int(f[f.index("input") + 1]), "f": float(f[f.index("f") + 1]), "R": r, "t": t})
        elif f[0] == "point":
            points.setdefault(int(f[1]), []).append([float(x) for x in f[3:7]] + [int(f[8], 16)])
        elif f[0] == "input":
            cameras.setdefault("inputs", {})[int(f[1])] = " ".join(f[2:])
    return components, cameras, points


def jpeg_size(path):
    """(width, height) from a JPEG's first start-of-frame marker."""
    data = open(path, "rb").read()
    pos = 2
    while pos + 9 < len(data):
        if data[pos] != 0xFF:
            raise ValueError("no marker")
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
            return width, height
        pos += 2 + length
    raise ValueError("no frame header")


def frustum_lines(pose_rows, centre, f, aspect, size):
    """The 16 line segments of one camera frame, as (a, b) pairs."""
    right, up, forward = pose_rows
    h = aspect * 0.5
    third = 1.0 / 6.0
    step = 2.0 * h / 3.0
    border = [(-0.5, -h), (-third, -h), (third, -h), (0.5, -h), (0.5, -h + step), (0.5, -h + 2 * step), (0.5, h),
              (third, h), (-third, h), (-0.5, h), (-0.5, -h + step), (-0.5, -h + 2 * step)]
    p = [centre + size * (x * right + y * up + f * forward) for x, y in border]
    lines = [(p[j], p[(j + 1) % 12]) for j in range(12)]
    lines += [(p[c], centre) for c in (0, 3, 6, 9)]
    return lines


def grid_lines():
    lines, colours = [], []
    e = GRID_HALF * GRID_CELL
    for direction in range(2):
        for k in range(-GRID_HALF, GRID_HALF + 1):
            grey = 0x00 if k == 0 else (0x20 if k % 10 == 0 else 0x40)
            at = k * GRID_CELL
            a, b = ((at, -e, 0.0), (at, e, 0.0)) if direction == 0 else ((-e, at, 0.0), (e, at, 0.0))
            lines.append((np.array(a), np.array(b)))
            colours.append((grey / 255.0,) * 3)
    return lines, colours


class Reference:
    """A depth-tested picture: fragments kept per pixel, nearest first and
    among equals the first drawn (a LESS depth test)."""

    def __init__(self, position, rows):
        self.position = np.asarray(position, dtype=float)
        self.rows = np.asarray(rows, dtype=float)
        self.sx, self.sy = projection_scales(PROJECTION, WIDTH, HEIGHT)
        self.pixels, self.depths, self.colours, self.orders = [], [], [], []
        self.order = 0

    def view(self, p):
        return (np.atleast_2d(p) - self.position) @ self.rows.T

    def window(self, v):
        x = (v[:, 0] * self.sx / v[:, 2] + 1.0) * 0.5 * WIDTH
        y = (1.0 - v[:, 1] * self.sy / v[:, 2]) * 0.5 * HEIGHT
        return x, y

    def emit(self, ix, iy, depth, colour):
        keep = (ix >= 0) & (ix < WIDTH) & (iy >= 0) & (iy < HEIGHT)
        n = np.count_nonzero(keep)
        if n == 0:
            return
        self.pixels.append(iy[keep] * WIDTH + ix[keep])
        self.depths.append(depth[keep])
        self.colours.append(np.broadcast_to(np.asarray(colour, dtype=float), (len(ix), 3))[keep])
        self.orders.append(np.full(n, self.order))
        self.order += 1

    def points(self, xyz, colours):
        v = self.view(xyz)
        front = v[:, 2] > NEAR
        v, colours = v[front], colours[front]
        x, y = self.window(v)
        self.emit(np.floor(x).astype(np.int64), np.floor(y).astype(np.int64), v[:, 2], colours)

    def line(self, a, b, colour, push=1.0):
        va, vb = self.view(a)[0], self.view(b)[0]
        if va[2] <= NEAR and vb[2] <= NEAR:
            return
        # The part in front of the near plane.
        if va[2] < NEAR or vb[2] < NEAR:
            t = (NEAR - va[2]) / (vb[2] - va[2])
            cut = va + t * (vb - va)
            if va[2] < NEAR:
                va = cut
            else:
                vb = cut
        (x0, x1), (y0, y1) = self.window(np.array([va, vb]))
        i0, i1 = 1.0 / va[2], 1.0 / vb[2]
        dx, dy = x1 - x0, y1 - y0
        if abs(dx) < 1e-12 and abs(dy) < 1e-12:
            return
        if abs(dx) >= abs(dy):
            lo, hi = max(min(x0, x1), 0.0), min(max(x0, x1), float(WIDTH))
            centres = np.arange(np.ceil(lo - 0.5), np.ceil(hi - 0.5)) + 0.5
            s = (centres - x0) / dx
            ix = np.floor(centres).astype(np.int64)
            iy = np.floor(y0 + s * dy).astype(np.int64)
        else:
            lo, hi = max(min(y0, y1), 0.0), min(max(y0, y1), float(HEIGHT))
            centres = np.arange(np.ceil(lo - 0.5), np.ceil(hi - 0.5)) + 0.5
            s = (centres - y0) / dy
            iy = np.floor(centres).astype(np.int64)
            ix = np.floor(x0 + s * dx).astype(np.int64)
        inverse = i0 + s * (i1 - i0)
        self.emit(ix, iy, push / inverse, colour)

    def picture(self):
        image = np.full((HEIGHT * WIDTH, 3), BACKGROUND)
        drawn = np.zeros(HEIGHT * WIDTH, dtype=bool)
        if self.pixels:
            pixels = np.concatenate(self.pixels)
            depths = np.concatenate(self.depths)
            colours = np.concatenate(self.colours)
            orders = np.concatenate(self.orders)
            sort = np.lexsort((orders, depths, pixels))
            pixels, colours = pixels[sort], colours[sort]
            first = np.ones(len(pixels), dtype=bool)
            first[1:] = pixels[1:] != pixels[:-1]
            image[pixels[first]] = colours[first]
            drawn[pixels[first]] = True
        image = image.reshape(HEIGHT, WIDTH, 3)
        covered = drawn.reshape(HEIGHT, WIDTH) & (np.abs(image - BACKGROUND).max(axis=2) > COVERED)
        return image, covered


def render_reference(position, rows, xyz, colours, frames, grid):
    reference = Reference(position, rows)
    if grid:
        lines, line_colours = grid_lines()
        for (a, b), colour in zip(lines, line_colours):
            reference.line(a, b, colour, GRID_PUSH)
    reference.points(xyz, colours)
    for a, b in frames:
        reference.line(a, b, (1.0, 1.0, 1.0))
    return reference.picture()


def covered_of(shot):
    return np.abs(shot - BACKGROUND).max(axis=2) > COVERED


def compare(shot, reference, covered):
    if shot.shape != reference.shape:
        return [f"picture {shot.shape[1]} x {shot.shape[0]}, wanted {reference.shape[1]} x {reference.shape[0]}"]
    failures = []
    drawn = covered_of(shot)
    a, b = dilate(drawn), dilate(covered)
    union = np.count_nonzero(a | b)
    iou = np.count_nonzero(a & b) / union if union else 1.0
    if iou < 0.97:
        failures.append(f"covered pixels IoU {iou:.4f} < 0.97 ({np.count_nonzero(drawn)} drawn, "
                        f"{np.count_nonzero(covered)} expected)")
    both = drawn & covered
    if np.count_nonzero(both) == 0:
        failures.append("no pixel covered in both")
        return failures
    # The frusta are a small part of the picture: their white pixels must
    # show on their own, within a pixel.
    white = covered & (reference.min(axis=2) > 0.9)
    if np.count_nonzero(white) >= 20:
        found = np.count_nonzero(white & dilate(shot.min(axis=2) > 0.7)) / np.count_nonzero(white)
        if found < 0.9:
            failures.append(f"only {found * 100:.1f} % of the frame pixels drawn white")
    difference = np.abs(shot - reference)[both]
    if difference.mean() > 6 / 255:
        failures.append(f"mean colour difference {difference.mean() * 255:.2f}/255 > 6/255")
    far = np.count_nonzero(difference.max(axis=1) > 24 / 255) / np.count_nonzero(both)
    if far > 0.02:
        failures.append(f"{far * 100:.2f} % of the covered pixels beyond 24/255")
    return failures


failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, env, cwd, timeout=600):
    try:
        done = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("%s: hung" % " ".join(os.path.basename(a) for a in args[:2]))
        return None
    if done.returncode < 0:
        fail("%s: crashed with signal %d" % (" ".join(os.path.basename(a) for a in args[:2]), -done.returncode))
    return done


def shoot(probe, project, camera_path, out, env, work, extra):
    """Runs gl-shot; the picture, or None (the failure noted). 'skip' when
    the GL cannot start."""
    if os.path.exists(out):
        os.remove(out)
    done = run([probe, "gl-shot", project, "--camera", camera_path] + extra + [out], env, work)
    label = " ".join([os.path.basename(camera_path)] + extra)
    if done is None:
        return None
    if done.returncode != 0 and done.stdout.startswith("no renderer: "):
        return "skip"
    if done.returncode != 0:
        fail(f"{label}: gl-shot exited {done.returncode}: {(done.stdout + done.stderr)[-300:]!r}")
        return None
    if done.stdout.splitlines() != [f"shot {WIDTH} {HEIGHT}", "frames 3"]:
        fail(f"{label}: printed {done.stdout[-200:]!r}, wanted 'shot {WIDTH} {HEIGHT}' and 'frames 3'")
    try:
        return read_png(out)
    except (OSError, ValueError, zlib.error) as error:
        fail(f"{label}: {out}: {error}")
        return None


def main():
    if len(sys.argv) != 5:
        print("usage: check_gl_shot_project.py VMPROBE VELDMARK WORK_DIR DATA_DIR")
        return 2
    probe, program, work, data = (os.path.abspath(a) for a in sys.argv[1:5])
    fountain = os.path.join(data, "fountain-P11", "images")
    if not os.path.isdir(fountain):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    temp, home = os.path.join(work, "temp"), os.path.join(work, "home")
    os.makedirs(temp)
    os.makedirs(home)
    env = dict(probe_environment(), VELDMARK_TEMP_DIR=temp, HOME=home, TMPDIR=temp,
               XDG_CONFIG_HOME=os.path.join(home, "xdg"))
    project = os.path.join(work, "f.vmproj")
    done = run([program, "-addFolder", fountain, "-align", "-save", project, "-quit"], env, work)
    if done is None or done.returncode != 0 or not os.path.exists(project):
        fail("alignment: exit %s" % (done and done.returncode))
        return report()
    done = run([probe, "project-cameras", project, "--points"], env, work)
    if done is None or done.returncode != 0:
        fail("project-cameras failed")
        return report()
    components, cameras, points = parse_project(done.stdout)
    if not components:
        fail("no component")
        return report()
    k = max(components, key=lambda c: (c[1], -c[0]))[0]
    table = np.array(points.get(k, []), dtype=float).reshape(-1, 5)
    table = table[table[:, 3] != 0]
    xyz = (table[:, :3] / table[:, 3:4]).astype(np.float32).astype(float)
    rgb = table[:, 4].astype(np.int64)
    colours = np.stack([(rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255], axis=1) / 255.0

    inputs = cameras.get("inputs", {})
    frames = []
    for camera in cameras[k]:
        width, height = jpeg_size(inputs[camera["input"]])
        r = camera["R"].astype(np.float32).astype(float)
        centre = (-camera["R"].T @ camera["t"]).astype(np.float32).astype(float)
        frames += frustum_lines(r, centre, float(np.float32(camera["f"])), height / width, 0.2 / SCENE_SCALE)

    median = np.median(xyz, axis=0)
    first = cameras[k][0]
    centre0 = -first["R"].T @ first["t"]
    centres = np.array([-c["R"].T @ c["t"] for c in cameras[k]])
    spread = np.linalg.norm(centres - median, axis=1).max()
    # Straight down over the middle of the cameras and the median point,
    # so that both show.
    overhead = (centres.mean(axis=0) + median) / 2
    forward = median - centre0
    behind = centre0 - 0.5 * forward / np.linalg.norm(forward)
    views = {
        "behind": (behind, look_rows(median - behind, -first["R"][1])),
        "above": (overhead + np.array([0.0, 0.0, 1.5 * spread]), look_rows(np.array([0.0, 0.0, -1.0]),
                                                                            np.array([0.0, 1.0, 0.0]))),
    }
    for name, (position, rows) in views.items():
        camera_path = os.path.join(work, f"camera_{name}.json")
        with open(camera_path, "w") as out:
            out.write(camera_text(position, rows))
        position, rows = as_read(position), as_read(rows)
        one_sample = {}
        for grid in (True, False):
            extra = [] if grid else ["--no-grid"]
            label = f"{name}{'' if grid else ' --no-grid'}"
            shot = shoot(probe, project, camera_path, os.path.join(work, f"shot_{name}_{int(grid)}.png"), env, work,
                         extra)
            if isinstance(shot, str):
                print("no usable GL: the check is skipped")
                return 77
            if shot is None:
                continue
            reference, covered = render_reference(position, rows, xyz, colours, frames, grid)
            for failure in compare(shot, reference, covered):
                fail(f"{label}: {failure}")
            one_sample[grid] = np.count_nonzero(covered_of(shot))
        multi = shoot(probe, project, camera_path, os.path.join(work, f"shot_{name}_4.png"), env, work,
                      ["--samples", "4"])
        if isinstance(multi, np.ndarray) and True in one_sample and one_sample[True]:
            ratio = np.count_nonzero(covered_of(multi)) / one_sample[True]
            if not 0.9 <= ratio <= 1.6:
                fail(f"{name} --samples 4: covers {ratio:.3f} times the one-sample shot, wanted 0.9 to 1.6")

    # A project that is not there and a camera file of a zero viewport:
    # refused with a message, never a crash.
    zero = os.path.join(work, "camera_zero.json")
    with open(zero, "w") as out:
        out.write(camera_text(views["behind"][0], views["behind"][1]).replace(f"[{WIDTH}, {HEIGHT}]", "[0, 0]"))
    for what, args in (("missing project", [os.path.join(work, "missing.vmproj"), "--camera",
                                            os.path.join(work, "camera_behind.json")]),
                       ("zero viewport", [project, "--camera", zero])):
        done = run([probe, "gl-shot"] + args + [os.path.join(work, "refused.png")], env, work)
        if done is not None and (done.returncode != 1 or not (done.stdout + done.stderr).strip()):
            fail(f"{what}: exit {done.returncode}, output {(done.stdout + done.stderr)[-200:]!r}")
        if os.path.exists(os.path.join(work, "refused.png")):
            fail(f"{what}: a picture was written")
    return report()


def report():
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("gl-shot project check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
