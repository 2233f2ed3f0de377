#!/usr/bin/env python3
"""Outside check of the size fit: `vmprobe model-fit` against this script's
own re-computation of the export estimate, the fit loop (one texture dropped
a round, exact integers, float32 where the loop works in single precision)
and the limits of a reduced copy, over a table of models and limits: a small
untextured model left as it is, eight large textures dropped to one and then
shrunk, two models fitted in turn, side limits of 3000 and 0, and a model
whose count products pass 64 bits.

usage: check_model_fit.py VMPROBE
Exit 0 on success, 1 on a failed check, 77 when numpy is missing.
"""
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy missing: skipped")
    sys.exit(77)

U64 = (1 << 64) - 1


def f32(n):
    """An integer rounded to the nearest float32 (ties to even)."""
    if n < (1 << 24):
        return np.float32(n)
    shift = n.bit_length() - 24
    q, r = divmod(n, 1 << shift)
    half = 1 << (shift - 1)
    if r > half or (r == half and q & 1):
        q += 1
    return np.float32(float(q << shift))


def trunc_u64(value):
    value = float(value)
    if not value > 0:
        return 0
    if value >= 2.0 ** 64:
        return U64
    return int(value)


def digits(n):
    return len(str(n)) if n else 0


def estimate(m, gf, tf):
    bpv = 103 if m["coloured"] and not m["textured"] else 76
    d = digits(m["vertices"]) + (digits(m["texcoords"]) if m["textured"] else 0)
    geometry = (d * 3 + 4) * m["triangles"] + m["texcoords"] * 32 + bpv * m["vertices"] + 512
    texels = (m["count"] * m["side"] * m["side"] * 3) & U64
    g = trunc_u64(np.float32(f32(min(geometry, U64)) * np.float32(gf)))
    t = trunc_u64(np.float32(f32(texels) * np.float32(tf)))
    return g, t


def fit(model, limits, flags, gf, tf):
    m = dict(model)
    start = (m["triangles"], m["count"], m["side"])
    geo, tex = estimate(m, gf, tf)
    size = limits["size"]
    if m["textured"]:
        gb = int(float(size) * 0.5)
        tb = size - gb
    else:
        gb = size * 9 // 10
        tb = 0
    g = t = size
    gsteps = tsteps = 0
    while size < geo + tex:
        if m["triangles"] > 500000 and geo > gb:
            m["triangles"] = m["triangles"] * g // geo
            m["texcoords"] = m["texcoords"] * g // geo
            m["vertices"] = m["triangles"] // 2
            g = gb + (g - gb) // 4 if g > gb and gsteps < 3 else gb
            gsteps += 1
        elif m["count"] > 1:
            m["count"] -= 1
        elif m["side"] <= 4096:
            break
        else:
            scale = np.sqrt(np.float32(f32(t) / f32(tex)))
            m["side"] = int(np.float32(np.float32(m["side"]) * scale))
            t = tb + (t - tb) // 4 if t > tb and tsteps < 3 else tb
            tsteps += 1
        geo, tex = estimate(m, gf, tf)
    if m["count"] < start[1]:
        flags |= 0x4
    if 2 * m["side"] < start[2]:
        flags |= 0x8
    if m["triangles"] < start[0]:
        flags |= 0x2
    out = dict(limits)
    out["count"] = min(limits["count"], m["count"])
    out["side"] = min(limits["side"], m["side"])
    out["triangles"] = min(limits["triangles"], m["triangles"])
    return out, flags


def copy_limits(limits, model):
    c = dict(limits)
    if model["textured"]:
        c["count"] = min(limits["count"], model["count"])
        side = min(limits["side"], model["side"])
        c["side"] = 1 << (side.bit_length() - 1) if side else 0
    if c["triangles"] >= model["triangles"]:
        c["triangles"] = model["triangles"]
    return c


def model(textured, coloured, triangles, vertices, texcoords, count, side):
    return dict(textured=textured, coloured=coloured, triangles=triangles, vertices=vertices,
                texcoords=texcoords, count=count, side=side)


def limits(count, side, triangles, size):
    return dict(count=count, side=side, triangles=triangles, size=size)


def run_probe(vmprobe, m, lim, flags, factors):
    args = [vmprobe, "model-fit", "--estimate"] + [str(int(m[k])) for k in
                                                   ("textured", "coloured", "triangles", "vertices",
                                                    "texcoords", "count", "side")]
    args += ["--limits"] + [str(lim[k]) for k in ("count", "side", "triangles", "size")]
    args += ["--flags", str(flags)]
    if factors is not None:
        args += ["--factors", repr(factors[0]), repr(factors[1])]
    r = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("%s: exit %d %s" % (" ".join(args), r.returncode, r.stderr))
    return r.stdout.split("\n")[:3]


def expected_lines(m, lim, flags, factors):
    gf, tf = factors if factors is not None else (0.25, 0.2)
    geo, tex = estimate(m, gf, tf)
    out, flags = fit(m, lim, flags, gf, tf)
    c = copy_limits(out, m)
    return ["estimate %d %d" % (geo, tex),
            "fit count %d side %d triangles %d flags 0x%X" % (out["count"], out["side"], out["triangles"], flags),
            "apply count %d side %d target %d" % (c["count"], c["side"], c["triangles"])], out, flags


OPEN = limits(0xFFFFFFFF, 0xFFFFFFFF, U64, 0)

# (name, model, limits, flags, factors)
CASES = [
    ("small untextured model unchanged", model(0, 0, 500000, 250000, 0, 0, 0), limits(5, 8192, 10 ** 7, 1000), 0,
     None),
    ("eight textures of 8192 to one, then smaller", model(1, 0, 1000, 500, 600, 8, 8192),
     limits(8, 8192, 10 ** 6, 10 ** 7), 0, None),
    ("eight textures to two", model(1, 1, 1000, 500, 600, 8, 8192),
     limits(8, 8192, 10 ** 6, 2 * 201326592 * 2 // 10 + 100000), 0, None),
    ("heavy untextured coloured model", model(0, 1, 4000000, 2000000, 0, 0, 0), limits(5, 8192, U64, 3 * 10 ** 7),
     0, None),
    ("textured model, triangles and textures", model(1, 0, 800000, 400000, 500000, 3, 8192),
     dict(OPEN, size=3 * 10 ** 7), 0, None),
    ("side limit 3000", model(1, 0, 1000, 500, 600, 2, 4096), limits(5, 3000, 10 ** 6, 10 ** 9), 0, None),
    ("side limit 0", model(1, 0, 1000, 500, 600, 2, 4096), limits(5, 0, 10 ** 6, 10 ** 9), 0, None),
    ("model side 3000 under a larger limit", model(1, 0, 1000, 500, 600, 2, 3000), limits(5, 8192, 10 ** 6, 10 ** 9),
     0, None),
    ("2e9 triangles under 3e10 bytes", model(0, 0, 2 * 10 ** 9, 10 ** 9, 0, 0, 0), dict(OPEN, size=3 * 10 ** 10), 0,
     None),
    ("2e9 textured triangles under 3e10 bytes", model(1, 0, 2 * 10 ** 9, 10 ** 9, 10 ** 9, 4, 16384),
     dict(OPEN, size=3 * 10 ** 10), 0, None),
    ("own factors", model(1, 0, 3000000, 1500000, 1600000, 6, 8192), dict(OPEN, size=5 * 10 ** 7), 0x1, (0.5, 0.3)),
]

# Two models fitted in turn: the second starts from the first's limits and flags.
IN_TURN = [model(0, 0, 4000000, 2000000, 0, 0, 0), model(1, 0, 800000, 400000, 500000, 3, 8192)]


def main():
    vmprobe = sys.argv[1]
    failures = []

    def compare(name, m, lim, flags, factors):
        want, out, new_flags = expected_lines(m, lim, flags, factors)
        got = run_probe(vmprobe, m, lim, flags, factors)
        if got != want:
            failures.append("%s:\n  want %s\n  got  %s" % (name, want, got))
        return out, new_flags

    for name, m, lim, flags, factors in CASES:
        compare(name, m, lim, flags, factors)

    # Cases the table must reach for the faults it guards.
    out, flags = fit(CASES[0][1], CASES[0][2], 0, 0.25, 0.2)
    if flags != 0 or out["triangles"] != 500000:
        failures.append("reference: the small untextured model changed")
    out, flags = fit(CASES[1][1], CASES[1][2], 0, 0.25, 0.2)
    if out["count"] != 1 or out["side"] >= 4096 or flags != 0xC:
        failures.append("reference: eight textures ended at %s flags %#x" % (out, flags))
    if copy_limits(CASES[5][2], CASES[5][1])["side"] != 2048:
        failures.append("reference: side 3000 did not become 2048")
    big = CASES[8][1]
    if big["triangles"] * CASES[8][2]["size"] <= U64:
        failures.append("reference: the large model's product fits 64 bits")

    lim, flags = dict(OPEN, size=3 * 10 ** 7), 0
    alone = [fit(m, lim, 0, 0.25, 0.2) for m in IN_TURN]
    for i, m in enumerate(IN_TURN):
        lim, flags = compare("in turn, model %d" % (i + 1), m, lim, flags, None)
    if flags != alone[0][1] | alone[1][1] or lim["triangles"] != min(a[0]["triangles"] for a in alone):
        failures.append("reference: two models in turn do not keep the smaller results")

    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failures" % (len(CASES) + len(IN_TURN), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
