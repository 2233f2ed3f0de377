#!/usr/bin/env python3
"""Outside check of `vmprobe recon-region gps`.

Four tiny JPEGs are given GPS positions by exiftool (longitudes +-179.995
and +-179.998, latitudes 10.000 / 10.001, altitude 100, 35 mm focal 30;
skipped without exiftool). The script finds:

- result 0 and 4 inputs;
- the box centre, converted back with an independent WGS84 formula
  (Bowring's iteration), lies within 0.01 degree of longitude 180;
- every camera position (WGS84 to earth-centred here) lies inside the box
  or within 1 m of it;
- with --orient on four positions along a diagonal line, the box's first
  axis is parallel to the line (|cos| >= 0.99).

Usage: check_recon_region.py VMPROBE WORK_DIR
"""
import math
import os
import shutil
import subprocess
import sys

import cv2
import numpy as np

A = 6378137.0
F = 1 / 298.257223563
E2 = 2 * F - F * F
failures = []


def fail(what, why):
    failures.append(f"{what}: {why}")


def to_ecef(lon, lat, h):
    lon, lat = math.radians(lon), math.radians(lat)
    n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
    return np.array([(n + h) * math.cos(lat) * math.cos(lon), (n + h) * math.cos(lat) * math.sin(lon),
                     (n * (1 - E2) + h) * math.sin(lat)])


def longitude_of(p):
    return math.degrees(math.atan2(p[1], p[0]))


def make_images(work, positions):
    os.makedirs(work, exist_ok=True)
    paths = []
    for i, (lon, lat) in enumerate(positions):
        path = os.path.join(work, f"g{i}.jpg")
        cv2.imwrite(path, (np.random.default_rng(i).random((48, 64, 3)) * 255).astype(np.uint8))
        subprocess.run(["exiftool", "-q", "-overwrite_original", f"-GPSLongitude={abs(lon)}",
                        f"-GPSLongitudeRef={'E' if lon >= 0 else 'W'}", f"-GPSLatitude={abs(lat)}",
                        f"-GPSLatitudeRef={'N' if lat >= 0 else 'S'}", "-GPSAltitude=100", "-GPSAltitudeRef=0",
                        "-FocalLengthIn35mmFormat=30", "-FocalLength=30", path], check=True)
        paths.append(path)
    return paths


def run(probe, *args):
    p = subprocess.run([probe, "recon-region", "gps", *args], capture_output=True, text=True, timeout=300)
    out = {}
    for line in p.stdout.splitlines():
        key, _, rest = line.partition(" ")
        out[key] = rest.split()
    return p, out


def main():
    probe, work = sys.argv[1], sys.argv[2]
    if not shutil.which("exiftool"):
        print("exiftool not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    positions = [(179.995, 10.000), (179.998, 10.001), (-179.995, 10.000), (-179.998, 10.001)]
    images = make_images(os.path.join(work, "meridian"), positions)
    p, out = run(probe, *images)
    print(p.stdout)
    if p.returncode != 0 or out.get("result") != ["0x00000000"] or out.get("inputs") != ["4"]:
        fail("meridian", f"exit {p.returncode}: {p.stdout} {p.stderr[-300:]}")
        return report()
    box = np.array([float(v) for v in out["box"]]).reshape(4, 4)
    centre = box[3, :3]
    lon = longitude_of(centre)
    if abs(abs(lon) - 180) > 0.01:
        fail("meridian", f"centre at longitude {lon:.5f}")
    half = box[:3, :3]
    for (plon, plat) in positions:
        q = to_ecef(plon, plat, 100.0) - centre
        # Outside distance along each half-axis (in metres).
        outside = 0.0
        for k in range(3):
            length = np.linalg.norm(half[k])
            along = abs(q @ half[k] / length)
            outside = max(outside, along - length)
        if outside > 1.0:
            fail("meridian", f"position {plon} {plat} lies {outside:.2f} m outside the box")

    line = [(10.0 + 0.001 * k, 20.0 + 0.001 * k) for k in range(4)]
    images = make_images(os.path.join(work, "line"), line)
    p, out = run(probe, "--orient", *images)
    if p.returncode != 0 or out.get("inputs") != ["4"]:
        fail("orient", f"exit {p.returncode}: {p.stdout}")
        return report()
    box = np.array([float(v) for v in out["box"]]).reshape(4, 4)
    direction = to_ecef(*line[-1], 100.0) - to_ecef(*line[0], 100.0)
    first = box[0, :3]
    cos = abs(direction @ first) / (np.linalg.norm(direction) * np.linalg.norm(first))
    print(f"orient |cos| {cos:.5f}")
    if cos < 0.99:
        fail("orient", f"first axis |cos| {cos:.4f} to the line")
    return report()


def report():
    for f in failures:
        print("FAIL " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
