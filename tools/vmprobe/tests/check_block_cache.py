#!/usr/bin/env python3
"""Outside check of `vmprobe block-cache`, the keyed block cache of image tiles.

The pixels are the check's own formula: byte k of pixel (x, y) of image i
is the low byte of (i * 73856093 ^ x * 19349663 ^ y * 83492791) >> 8k in
64-bit unsigned arithmetic; bytes 8 to 15 are 0.

- Script, 4-byte format, a budget of two blocks: an image of 1025 x 1
  reads as two tiles, the second one pixel wide; reading an image of
  2048 x 2048 makes the first image non-resident; with both blocks held a
  read of another tile gives 0x89500002 after at least 40 ms;
  `readifres` on a half-loaded rectangle gives 1 and changes nothing;
  `hold` and `release` of a rectangle reaching past the image over two
  tile rows give r=0 and leave `anyheld` 0; every byte read (--dump)
  equals the formula.
- A budget below one block prints `create r=0x80070057` and exits 1.
- Stress, 8 threads x 300 rectangles of at most 300 x 300 over 12 images
  of 1100 x 1100 in formats 0, 2, 3 and 5 with a budget of 12 blocks: no
  mismatch, no error other than 0x89500002, `anyheld` 0, within 40 s.
- A script line with too few numbers exits non-zero without a crash.
Usage: check_block_cache.py VMPROBE WORK_DIR (exit 77: numpy is missing)
"""
import os
import re
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is missing")
    sys.exit(77)

BLOCK4 = 4 << 20
PIXEL_BYTES = {0: 4, 1: 4, 2: 16, 3: 1, 4: 4, 5: 8}
FULL = 0x89500002

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def expected_pixels(image, rect, width, height, pixel_bytes):
    """The rectangle's buffer as the cache fills it; pixels outside the
    image stay at the 0 the probe's buffer starts with."""
    x0, y0, x1, y1 = rect
    w, h = x1 - x0 + 1, y1 - y0 + 1
    out = np.zeros((h, w, pixel_bytes), dtype=np.uint8)
    xs = np.arange(x0, x1 + 1, dtype=np.int64)
    ys = np.arange(y0, y1 + 1, dtype=np.int64)
    inside_x = (xs >= 0) & (xs < width)
    inside_y = (ys >= 0) & (ys < height)
    mask = inside_y[:, None] & inside_x[None, :]
    xu = xs.astype(np.uint64)
    yu = ys.astype(np.uint64)
    value = (np.uint64(image) * np.uint64(73856093)) ^ (xu[None, :] * np.uint64(19349663)) ^ (
        yu[:, None] * np.uint64(83492791))
    for k in range(min(pixel_bytes, 8)):
        byte = ((value >> np.uint64(8 * k)) & np.uint64(0xFF)).astype(np.uint8)
        out[:, :, k] = np.where(mask, byte, 0)
    return out.tobytes()


def run(args, timeout=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def parse_calls(text):
    calls = []
    for line in text.splitlines():
        m = re.fullmatch(r"(\w+) r=0x([0-9A-F]{8}) ms=([0-9.]+)", line.strip())
        if m:
            calls.append((m.group(1), int(m.group(2), 16), float(m.group(3))))
    return calls


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vmprobe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)

    sizes = [(1025, 1), (2048, 2048), (1000, 1500), (1024, 1024)]
    images = ",".join("%d\u00d7%d" % s for s in sizes)
    script = [
        ("read", 0, (0, 0, 1024, 0)),
        ("read", 0, (1024, 0, 1024, 0)),
        ("resident", 0, (0, 0, 1024, 0)),
        ("read", 1, (5, 5, 9, 9)),
        ("resident", 0, (0, 0, 0, 0)),
        ("resident", 0, (1024, 0, 1024, 0)),
        ("hold", 1, (0, 0, 2047, 1023)),
        ("read", 3, (0, 0, 1, 1)),
        ("anyheld", None, None),
        ("release", 1, (0, 0, 2047, 1023)),
        ("anyheld", None, None),
        ("readifres", 1, (1000, 1000, 1100, 1100)),
        ("resident", 1, (0, 0, 2047, 1023)),
        ("hold", 1, (0, 0, 2047, 1023)),
        ("release", 1, (0, 0, 2047, 1023)),
        ("hold", 2, (-5, 900, 5000, 5000)),
        ("release", 2, (-5, 900, 5000, 5000)),
        ("anyheld", None, None),
        ("readrel", 3, (-3, -3, 4, 4)),
        ("read", 1, (2040, 1020, 2047, 1030)),
        ("readifres", 1, (2040, 1020, 2047, 1030)),
    ]
    script_path = os.path.join(work, "script.txt")
    with open(script_path, "w") as f:
        for name, image, rect in script:
            f.write(name if image is None else "%s %d %d %d %d %d" % ((name, image) + rect))
            f.write("\n")
    dump = os.path.join(work, "dump.bin")
    if os.path.exists(dump):
        os.remove(dump)
    r = run([vmprobe, "block-cache", "--images", images, "--format", "0", "--budget", str(2 * BLOCK4),
             "--script", script_path, "--dump", dump])
    check(r.returncode == 0, "script run exits 0 (%d: %s)" % (r.returncode, r.stderr.strip()))
    calls = parse_calls(r.stdout)
    check(len(calls) == len(script), "one line per script call (%d of %d)" % (len(calls), len(script)))
    if len(calls) == len(script):
        want = [0, 0, 0, 0, 1, 1, 0, FULL, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]
        for i, ((name, _, _), (got_name, code, ms)) in enumerate(zip(script, calls)):
            check(got_name == name, "line %d names %s" % (i, name))
            check(code == want[i], "line %d %s r=0x%08X, want 0x%08X" % (i, name, code, want[i]))
        check(calls[7][2] >= 40.0, "a read with every block held fails after >= 40 ms (%.3f)" % calls[7][2])
        expected = b""
        for (name, image, rect), (_, code, _) in zip(script, calls):
            if name in ("read", "readrel", "readifres") and code == 0:
                expected += expected_pixels(image, rect, sizes[image][0], sizes[image][1], 4)
        with open(dump, "rb") as f:
            got = f.read()
        check(len(got) == len(expected), "dump holds every successful read (%d of %d bytes)" %
              (len(got), len(expected)))
        check(got == expected, "every byte read equals the formula")

    r = run([vmprobe, "block-cache", "--images", images, "--format", "0", "--budget", str(BLOCK4 - 1),
             "--script", script_path])
    check(r.returncode == 1 and r.stdout.strip() == "create r=0x80070057",
          "a budget below one block: create r=0x80070057 and exit 1 (%d %r)" % (r.returncode, r.stdout))

    bad = os.path.join(work, "bad.txt")
    with open(bad, "w") as f:
        f.write("read 0 0 0\n")
    r = run([vmprobe, "block-cache", "--images", images, "--format", "0", "--budget", str(2 * BLOCK4),
             "--script", bad])
    check(r.returncode not in (0,) and r.returncode > 0, "a short script line exits non-zero without a crash (%d)"
          % r.returncode)

    stress_images = ",".join(["1100x1100"] * 12)
    for fmt in (0, 2, 3, 5):
        budget = 12 * PIXEL_BYTES[fmt] * (1 << 20)
        try:
            r = run(["timeout", "40", vmprobe, "block-cache", "--images", stress_images, "--format", str(fmt),
                     "--budget", str(budget), "--stress", "8", "300", str(17 + fmt)], timeout=60)
        except subprocess.TimeoutExpired:
            check(False, "stress format %d hangs" % fmt)
            continue
        check(r.returncode == 0, "stress format %d exits 0 (%d: %s)" % (fmt, r.returncode, r.stderr.strip()))
        m = re.search(r"reads (\d+) mismatches (\d+) errors (\d+) anyheld (\d+)", r.stdout)
        check(m is not None, "stress format %d prints its counts" % fmt)
        if m:
            reads, mismatches, errors, held = map(int, m.groups())
            print("stress format %d: %s" % (fmt, m.group(0)))
            check(reads > 0, "stress format %d reads" % fmt)
            check(mismatches == 0, "stress format %d: no mismatch" % fmt)
            check(errors == 0, "stress format %d: no error but 0x89500002" % fmt)
            check(held == 0, "stress format %d: nothing held at the end" % fmt)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("block-cache check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
