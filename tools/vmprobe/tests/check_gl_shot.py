#!/usr/bin/env python3
"""Outside check of `vmprobe gl-shot`: the lit cube on the GL renderer.

The probe draws the cube [-0.5, 0.5]^3 with the flat-normal lit pipeline
(tint 0xFF3C3C3C, transparency 1, back faces culled) under the four lights
of the initial scene, on a target cleared to (0.1, 0.1, 0.1), and writes an
8-bit RGB PNG, top row first. The pattern "clipped-cube" also sets the clip
box: a front face is drawn only where its point lies within 1.001 in box
coordinates; through a clipped face the background shows, because the
cube's inner faces are culled.

The reference here is a ray cast at the pixel centres, written from the
camera rules alone: the camera matrix has rows left, up, viewing direction
and position (a fixed view replaces the first three), the projection has
a negative x scale, y scale focal x 2 / frame aspect in perspective and
ortho factor x focal / frame aspect in parallel, x = -(H s / W), and the
parallel views keep everything between -10000 and 10000 along the viewing
direction. A face's colour is the lit colour of its outward normal:
c = (tint rgb, 1); c += saturate(dot(light, n))^2 x light colour for each
light (unit direction, colour / 255); clamp to [0, 0.9].

The screenshot rule: the covered-pixel masks agree at IoU >= 0.97 after a
1-pixel dilation of both; over the pixels covered in both, the mean
channel difference is at most 6/255 with at most 2 % beyond 24/255; and at
most 2 % of all pixels differ beyond 8/255.

Usage: check_gl_shot.py VMPROBE WORK_DIR
       check_gl_shot.py --self-test WORK_DIR   (the reference alone: the
       views see the faces they should, and a flipped, mirrored, wrongly
       wound or transposed rendering fails the rule)
"""
import json
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

WIDTH, HEIGHT = 320, 240
BACKGROUND = 0.1
TINT = 0x3C / 255.0
CLIP_BOX = np.array([[1.44337567, 1.11111111, 0, 0], [-0.833333333, 1.9245009, 0, 0], [0, 0, 2.85714286, 0],
                     [0, 0, 0, 1]])
FIXED_VIEWS = {
    4097: [(-1, 0, 0), (0, 1, 0), (0, 0, -1)],
    4098: [(1, 0, 0), (0, 1, 0), (0, 0, 1)],
    4099: [(0, -1, 0), (0, 0, 1), (-1, 0, 0)],
    4100: [(0, 1, 0), (0, 0, 1), (1, 0, 0)],
    4101: [(1, 0, 0), (0, 0, 1), (0, -1, 0)],
    4102: [(-1, 0, 0), (0, 0, 1), (0, 1, 0)],
}


def initial_lights():
    """The four light records of the initial scene, in single precision as
    they are made, directions made unit length."""
    f = np.float32
    a, q = f(0.9553166), f(0.78539816)
    c45, s45, ca, sa = np.cos(q), np.sin(q), np.cos(a), np.sin(a)
    directions = np.array([[c45 * ca, s45, c45 * sa], [c45 * ca, -s45, c45 * sa], [-sa, f(0), c45 * sa], [0, 0, -1]],
                          dtype=np.float64)
    directions /= np.linalg.norm(directions, axis=1, keepdims=True)
    words = [0xFF4E87B4, 0xFFB4B4B4, 0xFFB49C7D, 0xFF803521]
    colours = np.array([[(w >> 16) & 255, (w >> 8) & 255, w & 255, (w >> 24) & 255] for w in words]) / 255.0
    return directions, colours


def lit_colour(normal):
    directions, colours = initial_lights()
    c = np.array([TINT, TINT, TINT, 1.0])
    for d, colour in zip(directions, colours):
        s = min(max(float(np.dot(d, normal)), 0.0), 1.0)
        c = c + s * s * colour
    return np.clip(c, 0.0, 0.9)[:3]


def look_at(position, target=(0.0, 0.0, 0.0)):
    """Rotation rows (left, up, viewing direction) of a camera at position
    looking at target with z up."""
    forward = np.asarray(target, dtype=np.float64) - np.asarray(position, dtype=np.float64)
    forward /= np.linalg.norm(forward)
    right = np.cross(forward, (0.0, 0.0, 1.0))
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    return [list(-right), list(up), list(forward)]


def cameras():
    """The three camera files of the check: name -> content."""
    return {
        "perspective": {
            "position": [3.0, -4.0, 2.5],
            "rotation": look_at((3.0, -4.0, 2.5)),
            "projection": {"type": 1, "focal": 1.22, "orthoFactor": 0.02, "frameAspect": 0.75, "fitMode": 1},
            "viewport": [WIDTH, HEIGHT],
        },
        "parallel": {
            "position": [-3.0, 3.0, 2.0],
            "rotation": look_at((-3.0, 3.0, 2.0)),
            "projection": {"type": 2, "focal": 1.22, "orthoFactor": 0.5, "frameAspect": 0.75, "fitMode": 1},
            "viewport": [WIDTH, HEIGHT],
        },
        "left": {
            "position": [5.0, 0.1, 0.2],
            "rotation": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
            "projection": {"type": 4099, "focal": 1.22, "orthoFactor": 0.5, "frameAspect": 0.75, "fitMode": 1},
            "viewport": [WIDTH, HEIGHT],
        },
    }


def projection_scales(projection, width, height):
    """The x and y scales of the projection matrix for the target size."""
    focal, aspect, fit = projection["focal"], projection["frameAspect"], projection["fitMode"]
    s = focal * 2.0 if projection["type"] == 1 else projection["orthoFactor"] * focal
    s /= aspect
    x = -(height * s / width)
    if fit == 0:
        x, s = x * width / height, s * width / height
    elif fit == 2:
        x, s = x * aspect / height, s * aspect / height
    return x, s


def render_reference(camera, clipped, wrong_winding=False, transposed=False):
    """The ray cast: (H x W x 3 colours in [0, 1], H x W covered mask,
    H x W index of the visible face or -1)."""
    width, height = camera["viewport"]
    projection = camera["projection"]
    kind = projection["type"]
    rows = np.array(FIXED_VIEWS[kind] if kind in FIXED_VIEWS else camera["rotation"], dtype=np.float64)
    if transposed:
        rows = rows.T
    position = np.asarray(camera["position"], dtype=np.float64)
    x_scale, y_scale = projection_scales(projection, width, height)

    # Pixel centres in normalised device coordinates; the top row of the
    # picture is the top of the view.
    ndc_x = (np.arange(width) + 0.5) * 2.0 / width - 1.0
    ndc_y = 1.0 - (np.arange(height) + 0.5) * 2.0 / height
    nx, ny = np.meshgrid(ndc_x, ndc_y)
    a, b = nx / x_scale, ny / y_scale
    if kind == 1:
        origins = np.broadcast_to(position, (height, width, 3))
        directions = a[..., None] * rows[0] + b[..., None] * rows[1] + rows[2]
        t_min, t_max = 0.01, 10000.0
    else:
        origins = position + a[..., None] * rows[0] + b[..., None] * rows[1]
        directions = np.broadcast_to(rows[2], (height, width, 3))
        t_min, t_max = -10000.0, 10000.0

    with np.errstate(divide="ignore", invalid="ignore"):
        t1 = (-0.5 - origins) / directions
        t2 = (0.5 - origins) / directions
    lo, hi = np.minimum(t1, t2), np.maximum(t1, t2)
    # A ray parallel to a slab either lies inside it or misses.
    parallel = directions == 0
    inside = (np.abs(origins) <= 0.5)
    lo = np.where(parallel, np.where(inside, -np.inf, np.inf), lo)
    hi = np.where(parallel, np.where(inside, np.inf, -np.inf), hi)
    t_near, t_far = lo.max(axis=2), hi.min(axis=2)
    if wrong_winding:
        # Clockwise taken for back-facing: the far side's inner faces show.
        t_hit, axis = t_far, hi.argmin(axis=2)
        sign = np.sign(np.take_along_axis(directions, axis[..., None], axis=2)[..., 0])
    else:
        t_hit, axis = t_near, lo.argmax(axis=2)
        sign = -np.sign(np.take_along_axis(directions, axis[..., None], axis=2)[..., 0])
    hit = (t_near <= t_far) & (t_hit >= t_min) & (t_hit <= t_max)
    face = np.where(hit, axis * 2 + (sign > 0), -1)

    if clipped:
        points = origins + np.where(hit, t_hit, 0.0)[..., None] * directions
        homogeneous = np.concatenate([points, np.ones((height, width, 1))], axis=2)
        box = homogeneous @ CLIP_BOX
        within = np.all(np.abs(box[..., :3]) <= 1.001, axis=2)
        face = np.where(within, face, -1)

    face_colours = np.zeros((6, 3))
    for f in range(6):
        normal = np.zeros(3)
        normal[f // 2] = 1.0 if f % 2 else -1.0
        face_colours[f] = lit_colour(normal)
    image = np.full((height, width, 3), BACKGROUND)
    covered = face >= 0
    image[covered] = face_colours[face[covered]]
    return image, covered, face


def dilate(mask):
    out = mask.copy()
    out[1:, :] |= mask[:-1, :]
    out[:-1, :] |= mask[1:, :]
    out[:, 1:] |= mask[:, :-1]
    out[:, :-1] |= mask[:, 1:]
    return out


def compare(shot, reference, covered):
    """The screenshot rule: a list of what fails (empty when it holds).
    shot and reference are H x W x 3 arrays in [0, 1]."""
    if shot.shape != reference.shape:
        return [f"picture {shot.shape[1]} x {shot.shape[0]}, wanted {reference.shape[1]} x {reference.shape[0]}"]
    failures = []
    shot_covered = np.abs(shot - BACKGROUND).max(axis=2) > 12 / 255
    a, b = dilate(shot_covered), dilate(covered)
    union = np.count_nonzero(a | b)
    iou = np.count_nonzero(a & b) / union if union else 1.0
    if iou < 0.97:
        failures.append(f"covered pixels IoU {iou:.4f} < 0.97 ({np.count_nonzero(shot_covered)} drawn, "
                        f"{np.count_nonzero(covered)} expected)")
    difference = np.abs(shot - reference)
    both = shot_covered & covered
    if np.count_nonzero(both) == 0:
        failures.append("no pixel covered in both")
    else:
        mean = difference[both].mean()
        if mean > 6 / 255:
            failures.append(f"mean colour difference {mean * 255:.2f}/255 > 6/255")
        far = np.count_nonzero(difference[both].max(axis=1) > 24 / 255) / np.count_nonzero(both)
        if far > 0.02:
            failures.append(f"{far * 100:.2f} % of the covered pixels beyond 24/255")
    beyond = np.count_nonzero(difference.max(axis=2) > 8 / 255) / difference[..., 0].size
    if beyond > 0.02:
        failures.append(f"{beyond * 100:.2f} % of all pixels beyond 8/255")
    return failures


def read_png(path):
    """An 8-bit RGB PNG without interlacing as an H x W x 3 array in [0, 1]."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos + 8 <= len(data):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        name = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if name == b"IHDR":
            header = struct.unpack(">IIBBBBB", body[:13])
        elif name == b"IDAT":
            idat += body
        elif name == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise ValueError("no IHDR")
    width, height, depth, kind, _, _, interlace = header
    if depth != 8 or kind != 2 or interlace != 0:
        raise ValueError(f"not 8-bit RGB without interlacing (depth {depth}, colour type {kind})")
    raw = zlib.decompress(idat)
    stride = width * 3
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of the wrong length")
    out = np.zeros((height, stride), dtype=np.int64)
    prev = np.zeros(stride, dtype=np.int64)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int64)
        if f == 0:
            cur = line.copy()
        elif f == 2:
            cur = (line + prev) & 255
        elif f in (1, 3, 4):
            cur = np.zeros(stride, dtype=np.int64)
            for i in range(stride):
                left = int(cur[i - 3]) if i >= 3 else 0
                up = int(prev[i])
                corner = int(prev[i - 3]) if i >= 3 else 0
                if f == 1:
                    predictor = left
                elif f == 3:
                    predictor = (left + up) // 2
                else:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                cur[i] = (int(line[i]) + predictor) & 255
        else:
            raise ValueError(f"unknown filter {f}")
        out[y] = cur
        prev = cur
    return out.reshape(height, width, 3) / 255.0


def probe_environment():
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    environment["EGL_PLATFORM"] = "surfaceless"
    return environment


def write_camera(path, content):
    with open(path, "w") as out:
        json.dump(content, out)


def face_count(face):
    return len(set(np.unique(face)) - {-1})


def self_test(work):
    """The reference checked on its own."""
    failures = []
    wanted_faces = {"perspective": 3, "parallel": 3, "left": 1}
    for name, camera in cameras().items():
        image, covered, face = render_reference(camera, clipped=False)
        if face_count(face) != wanted_faces[name]:
            failures.append(f"{name}: {face_count(face)} faces seen, wanted {wanted_faces[name]}")
        share = np.count_nonzero(covered) / covered.size
        if not 0.03 < share < 0.6:
            failures.append(f"{name}: the cube covers {share * 100:.1f} % of the picture")
        # Lit faces are brighter than the bare tint and below the clamp.
        colours = image[covered]
        if colours.size and (colours.min() < TINT - 1e-9 or colours.max() > 0.9 + 1e-9):
            failures.append(f"{name}: face colours outside [{TINT:.3f}, 0.9]")
        # Differently lit faces: a wrongly wound rendering must be told apart.
        if len({tuple(np.round(c, 4)) for c in colours}) != face_count(face):
            failures.append(f"{name}: faces of equal colour")

        shot = np.round(image * 255) / 255
        if compare(shot, image, covered):
            failures.append(f"{name}: the quantised reference fails: {compare(shot, image, covered)}")
        clipped, clipped_covered, _ = render_reference(camera, clipped=True)
        if not 0 < np.count_nonzero(clipped_covered) < np.count_nonzero(covered):
            failures.append(f"{name}: the clip box cuts nothing away or everything")
        if not compare(clipped, image, covered):
            failures.append(f"{name}: the unclipped picture passes for the clipped one")
        wrong = {
            "flipped": np.flipud(shot),
            "mirrored": np.fliplr(shot),
            "wrongly wound": render_reference(camera, clipped=False, wrong_winding=True)[0],
            "transposed": render_reference(camera, clipped=False, transposed=True)[0],
        }
        for what, picture in wrong.items():
            if not compare(picture, image, covered):
                failures.append(f"{name}: a {what} rendering passes")
        write_png(os.path.join(work, f"reference_{name}.png"), shot)
        if np.abs(read_png(os.path.join(work, f"reference_{name}.png")) - shot).max() > 0:
            failures.append(f"{name}: the PNG reader does not read back what was written")
    return failures


def write_png(path, image):
    """The reference as an 8-bit RGB PNG, rows filtered in turn with every
    filter type so that the reader is tried on each."""
    pixels = np.round(np.clip(image, 0, 1) * 255).astype(np.int64).reshape(image.shape[0], -1)
    rows = []
    prev = np.zeros(pixels.shape[1], dtype=np.int64)
    for y, row in enumerate(pixels):
        f = y % 5
        left = np.concatenate([np.zeros(3, dtype=np.int64), row[:-3]])
        corner = np.concatenate([np.zeros(3, dtype=np.int64), prev[:-3]])
        if f == 0:
            filtered = row
        elif f == 1:
            filtered = row - left
        elif f == 2:
            filtered = row - prev
        elif f == 3:
            filtered = row - (left + prev) // 2
        else:
            p = left + prev - corner
            pa, pb, pc = np.abs(p - left), np.abs(p - prev), np.abs(p - corner)
            predictor = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prev, corner))
            filtered = row - predictor
        rows.append(bytes([f]) + bytes((filtered & 255).astype(np.uint8)))
        prev = row

    def chunk(name, body):
        return struct.pack(">I", len(body)) + name + body + struct.pack(">I", zlib.crc32(name + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", image.shape[1], image.shape[0], 8, 2, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows))) + \
        chunk(b"IEND", b"")
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.replace(path + ".part", path)


def run_probe(probe, work):
    failures = []
    environment = probe_environment()
    for name, camera in cameras().items():
        camera_path = os.path.join(work, f"camera_{name}.json")
        write_camera(camera_path, camera)
        for pattern in ("lit-cube", "clipped-cube"):
            out = os.path.join(work, f"shot_{name}_{pattern}.png")
            if os.path.exists(out):
                os.remove(out)
            done = subprocess.run([probe, "gl-shot", "--pattern", pattern, "--camera", camera_path, out],
                                  capture_output=True, timeout=300, env=environment)
            label = f"{name} {pattern}"
            if done.returncode != 0:
                failures.append(f"{label}: gl-shot exited {done.returncode}: {done.stderr[-300:]!r}")
                continue
            if done.stdout.decode("utf-8", "replace").strip() != f"shot {WIDTH} {HEIGHT}":
                failures.append(f"{label}: printed {done.stdout[-200:]!r}, wanted 'shot {WIDTH} {HEIGHT}'")
            try:
                shot = read_png(out)
            except (OSError, ValueError, zlib.error) as error:
                failures.append(f"{label}: {out}: {error}")
                continue
            reference, covered, _ = render_reference(camera, clipped=pattern == "clipped-cube")
            failures += [f"{label}: {failure}" for failure in compare(shot, reference, covered)]

    # A camera file the probe must refuse: a clean exit 1 with a message.
    bad = os.path.join(work, "camera_bad.json")
    with open(bad, "w") as out:
        out.write('{"position": [0, 0, 5], "rotation": [[1, 0, 0]], "viewport": [320, 240]}')
    out = os.path.join(work, "shot_bad.png")
    done = subprocess.run([probe, "gl-shot", "--pattern", "lit-cube", "--camera", bad, out], capture_output=True,
                          timeout=300, env=environment)
    if done.returncode != 1:
        failures.append(f"bad camera file: gl-shot exited {done.returncode}, wanted 1")
    elif not (done.stdout + done.stderr).strip():
        failures.append("bad camera file: gl-shot said nothing")
    return failures


def main():
    if len(sys.argv) != 3:
        print("usage: check_gl_shot.py VMPROBE WORK_DIR | --self-test WORK_DIR")
        return 2
    work = sys.argv[2]
    os.makedirs(work, exist_ok=True)
    if sys.argv[1] == "--self-test":
        failures = self_test(work)
    else:
        failures = run_probe(sys.argv[1], work)
    if failures:
        print("\n".join("FAIL " + failure for failure in failures))
        return 1
    print("gl-shot: ok" if sys.argv[1] != "--self-test" else "gl-shot reference: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
