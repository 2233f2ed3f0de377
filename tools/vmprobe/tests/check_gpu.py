#!/usr/bin/env python3
"""Outside check of `vmprobe gpu-devices` and `vmprobe gpu-runtime`.

The device requirement, the report lines, selection and availability codes
are worked out here from their description; allocation sizes are checked
against the 512-byte row rule; the memory check against its threshold; the
generator's draws for determinism, skip-ahead, range and mean; and texture
fetches against clamped point and bilinear sampling about texel centres
computed in numpy.
Usage: check_gpu.py VMPROBE WORK_DIR
"""
import os
import subprocess
import sys

import numpy as np

PROBE = sys.argv[1]
WORK = sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, devices=None, expect_ok=True, physical=None):
    env = dict(os.environ)
    env.pop("VELDMARK_CUDA_DEVICES", None)
    env.pop("VELDMARK_PHYSICAL_MEMORY", None)
    if devices is not None:
        env["VELDMARK_CUDA_DEVICES"] = devices
    if physical is not None:
        env["VELDMARK_PHYSICAL_MEMORY"] = str(physical)
    p = subprocess.run([PROBE] + args, capture_output=True, text=True, env=env, timeout=300)
    if expect_ok and p.returncode != 0:
        failures.append(f"{args} with {devices}: exit {p.returncode}: {p.stderr}")
    return p


def device_lines(table):
    """The report lines and the sufficient device numbers of a table."""
    lines, usable = [], []
    for number, (name, major, minor, size) in enumerate(table):
        mb = int(size * 2.0 ** -20)
        ok = major >= 2 and minor >= 0 and mb >= 1000
        lines.append(f"  {number}: {name}, compute capability: {major}.{minor}, memory: {mb} Mb - "
                     + ("OK " if ok else "NOT SUFFICIENT "))
        if ok:
            usable.append(number)
    return lines, usable


def spec_of(table):
    return ",".join(f"{n}:{a}.{b}:{s}" for n, a, b, s in table)


def parse_devices_output(text):
    lines = text.split("\n")
    tail = {}
    report = []
    for line in lines:
        word = line.split(" ")[0]
        if word in ("status", "select", "availability", "reset"):
            tail[word] = line.split()
        elif line:
            report.append(line)
    return report, tail


def check_devices():
    tables = [
        [("Alpha", 2, 0, 1048576000), ("Beta", 1, 3, 4294967296), ("Gamma", 3, 0, 536870912)],
        [("A", 1, 3, 4294967296), ("B", 3, 0, 536870912), ("C", 7, 5, 2147483648)],
        [("Old", 1, 3, 4294967296)],
        [("Short", 2, 0, 1048575999)],
        [("Exact", 2, 0, 1048576000), ("Second", 8, 6, 25769803776)],
    ]
    for table in tables:
        lines, usable = device_lines(table)
        for mask in (0xFFFFFFFF, 0, 2, 4):
            p = run(["gpu-devices", "--mask", hex(mask)], spec_of(table))
            report, tail = parse_devices_output(p.stdout)
            check(report == lines, f"{spec_of(table)}: report {report} != {lines}")
            status = 0 if usable else 2
            code = "0x00000000" if usable else "0x83330FF0"
            check(tail.get("status") == ["status", str(status), "usable", "1" if usable else "0", "list"]
                  + [str(d) for d in usable], f"{spec_of(table)}: {tail.get('status')}")
            chosen = [str(d) for d in usable if mask >> d & 1] if usable else []
            check(tail.get("select") == ["select", code] + chosen, f"{spec_of(table)} mask {mask}: {tail.get('select')}")
            check(tail.get("availability") == ["availability", code], f"{spec_of(table)}: {tail.get('availability')}")
            check(tail.get("reset") == ["reset", code], f"{spec_of(table)}: {tail.get('reset')}")

    # The cases named one by one.
    p = run(["gpu-devices"], "Alpha:2.0:1048576000,Beta:1.3:4294967296,Gamma:3.0:536870912")
    check("  0: Alpha, compute capability: 2.0, memory: 1000 Mb - OK \n" in p.stdout, "Alpha's OK line")
    check(p.stdout.count("NOT SUFFICIENT \n") == 2, "two NOT SUFFICIENT lines")
    check("\nstatus 0 usable 1 list 0\n" in "\n" + p.stdout, "Alpha alone is listed")
    p = run(["gpu-devices", "--mask", "2"], "Alpha:2.0:1048576000,Beta:1.3:4294967296,Gamma:3.0:536870912")
    check("\nselect 0x00000000\n" in p.stdout, "mask 2 selects nothing")
    p = run(["gpu-devices"], "none")
    check(p.stdout == "status 1 usable 0 list\nselect 0x83330FF1\navailability 0x83330FF1\nreset 0x83330FF1\n",
          f"no device: {p.stdout!r}")
    p = run(["gpu-devices"], "Old:1.3:4294967296")
    check("status 2 usable 0" in p.stdout and "availability 0x83330FF0" in p.stdout, f"old device: {p.stdout!r}")
    p = run(["gpu-devices", "--mask", "4"], "A:1.3:4294967296,B:3.0:536870912,C:7.5:2147483648")
    check("list 2\n" in p.stdout and "select 0x00000000 2\n" in p.stdout, f"third device: {p.stdout!r}")
    p = run(["gpu-devices"], "X:2.0:1048575999")
    check("NOT SUFFICIENT" in p.stdout, "1048575999 bytes are not sufficient")
    # Without a table: one processor device with half the physical memory.
    p = run(["gpu-devices"], physical=4294967296)
    check(p.stdout.startswith("  0: CPU, compute capability: 7.5, memory: 2048 Mb - OK \nstatus 0 usable 1 list 0\n"),
          f"default device: {p.stdout!r}")
    for bad in ("", "A:2.0", "A:2:5", "A:2.0:x", "A:2.0:5,", ",", "A:2.0:-5"):
        p = run(["gpu-devices"], bad, expect_ok=False)
        check(p.returncode != 0, f"malformed table {bad!r} accepted")


def alloc(kind, elem, w, h, d, devices=None):
    p = run(["gpu-runtime", "alloc", kind, str(elem), str(w), str(h), str(d)], devices)
    return p.stdout.split("\n")


def check_allocations():
    expected_request = {(4, 1000): 4096, (12, 100): 1536, (1, 700): 1024}
    for elem in (1, 4, 8, 12, 16):
        for w in (1, 100, 700, 1000, 4097):
            for h in (7,):
                out = alloc("pitched", elem, w, h, 1)
                words = out[0].split()
                check(words[0] == "request" and words[2] == "pitch" and words[4] == "accounted",
                      f"pitched {elem} {w}: {out}")
                request, pitch, accounted = int(words[1]), int(words[3]), int(words[5])
                live_count, live_bytes = int(words[7]), int(words[8])
                check(request % 512 == 0 and request >= elem * w and request - elem * w < 512 * elem,
                      f"pitched {elem} x {w}: request {request}")
                check(request % elem == 0, f"pitched {elem} x {w}: request {request} not whole elements")
                if (elem, w) in expected_request:
                    check(request == expected_request[(elem, w)], f"pitched {elem} x {w}: request {request}")
                check(pitch >= request and pitch % elem == 0, f"pitched {elem} x {w}: pitch {pitch}")
                check(accounted == pitch * h, f"pitched {elem} x {w} x {h}: accounted {accounted}")
                check(live_count == 1 and live_bytes == accounted, f"pitched: live {live_count} {live_bytes}")
                check(out[1] == "released 0 0", f"pitched {elem} {w}: {out[1]}")
    for kind, elem, w, h, d, accounted in (("array", 4, 30, 20, 1, 2400), ("array", 16, 30, 20, 1, 9600),
                                           ("layered", 4, 30, 20, 5, 12000), ("layered", 8, 30, 20, 2, 9600),
                                           ("volume", 16, 100, 10, 3, 2048 * 30)):
        out = alloc(kind, elem, w, h, d)
        words = out[0].split()
        check(len(words) == 9 and int(words[5]) == accounted and words[7:] == ["1", str(accounted)],
              f"{kind} {elem}: {out[0]}")
        check(out[1] == "released 0 0", f"{kind}: {out[1]}")

    # The memory check of a float4 volume of 2000 x 1000 x 1.
    out = alloc("volume", 16, 2000, 1000, 1, "Big:7.5:85000000")
    check(out[0].startswith("request 32000 pitch 32256 accounted 32256000 live 1 32256000"), f"85e6: {out}")
    check(out[1] == "released 0 0", f"85e6: {out}")
    out = alloc("volume", 16, 2000, 1000, 1, "Small:7.5:84000000")
    check(out[0] == "result 0x83330FF4 live 0 0", f"84e6: {out}")
    messages = [line for line in out if line.startswith("message ")]
    check(len(messages) == 1 and messages[0].startswith("message An error has occurred in CUDA module."),
          f"84e6 messages: {messages}")
    # The threshold itself: needed = 32256000 bytes + 50 MB against free.
    needed = 32256000 * 2.0 ** -20 + 50
    for total in (84000000, 84700000, 84800000, 85000000):
        free = float(np.float32(total * 2.0 ** -20))
        out = alloc("volume", 16, 2000, 1000, 1, f"D:7.5:{total}")
        check(out[0].startswith("request") == (needed <= free), f"total {total}: {out[0]}")


def draws(seed, n, skip=None):
    args = ["gpu-runtime", "rng", str(seed), str(n)] + ([str(skip)] if skip is not None else [])
    return [float(v) for v in run(args).stdout.split()]


def check_generator():
    first = draws(7, 20000)
    check(first == draws(7, 20000), "two runs differ")
    check(len(first) == 20000, "draw count")
    check(all(0.0 < u <= 1.0 for u in first), "a draw outside (0, 1]")
    check(abs(np.mean(first) - 0.5) < 0.01, f"mean {np.mean(first)}")
    for k in (1, 5, 64, 65, 1000, 12345):
        check(draws(7, 30, k) == first[k:k + 30], f"skip {k}")
    check(draws(0, 50) != draws(1, 50), "seeds 0 and 1 agree")
    # Skipping past the first 20000 agrees with skipping in two steps' worth.
    check(draws(7, 10, 30000) == draws(7, 30010)[30000:], "skip 30000")


def fetch_reference(texels, x, y, layer, linear):
    """texels: L x H x W x 4 floats in 0..1."""
    layers, h, w, _ = texels.shape
    l = min(max(layer, 0), layers - 1)

    def at(i, j):
        return texels[l, min(max(j, 0), h - 1), min(max(i, 0), w - 1)]

    if not linear:
        return at(int(np.floor(x)), int(np.floor(y)))
    xb, yb = x - 0.5, y - 0.5
    i, j = int(np.floor(xb)), int(np.floor(yb))
    a, b = xb - i, yb - j
    return ((1 - a) * (1 - b) * at(i, j) + a * (1 - b) * at(i + 1, j) + (1 - a) * b * at(i, j + 1)
            + a * b * at(i + 1, j + 1))


def check_textures():
    os.makedirs(WORK, exist_ok=True)
    rng = np.random.default_rng(11)
    w, h, layers = 9, 6, 3
    raw = rng.integers(0, 256, size=(layers, h, w, 4), dtype=np.uint8)
    path = os.path.join(WORK, "texels.bin")
    with open(path, "wb") as f:
        f.write(raw.tobytes())
    texels = raw.astype(np.float64) / 255.0
    points = [(0.5, 0.5, 0), (8.5, 5.5, 2), (-4.0, 2.3, 1), (12.25, -3.5, 4), (4.0, 3.0, -2), (0.0, 0.0, 0)]
    points += [(float(rng.uniform(-3, 12)), float(rng.uniform(-3, 9)), int(rng.integers(-1, 5))) for _ in range(60)]
    for mode in ("point", "linear"):
        args = ["gpu-runtime", "texture", path, str(w), str(h), str(layers), mode]
        for x, y, l in points:
            args += [repr(np.float32(x).item()), repr(np.float32(y).item()), str(l)]
        out = run(args).stdout.split("\n")
        for (x, y, l), line in zip(points, out):
            got = np.array([float(v) for v in line.split()])
            want = fetch_reference(texels, float(np.float32(x)), float(np.float32(y)), l, mode == "linear")
            check(got.shape == (4,) and np.max(np.abs(got - want)) <= 1e-5,
                  f"{mode} fetch at {x}, {y}, {l}: {got} != {want}")
        check(len([line for line in out if line]) == len(points), f"{mode}: {len(out)} lines")
    # A file shorter than W * H * L * 4 bytes.
    short = os.path.join(WORK, "short.bin")
    with open(short, "wb") as f:
        f.write(raw.tobytes()[:-1])
    p = run(["gpu-runtime", "texture", short, str(w), str(h), str(layers), "point", "1", "1", "0"],
            expect_ok=False)
    check(p.returncode not in (0,) and p.returncode > 0, f"short file: exit {p.returncode}")


check_devices()
check_allocations()
check_generator()
check_textures()
if failures:
    for f in failures[:40]:
        print("FAIL:", f)
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("gpu outside check: ok")
