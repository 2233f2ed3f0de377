#!/usr/bin/env python3
"""`descriptor-export` and `matrix-cs` against a descriptor file written here.

The script writes its own "calibration.xml" (root "Calibration") and checks:
  - the format list: a self-closing format and one without "writer" are
    left out, "undistortImages" "true" reads 0 and "2" reads 1,
    `supportsGeoref` is 1 when absent;
  - a template using For, Declare, Sum, Min, Max, If, Replace, EscapeSpaces,
    EscapeBackslashes, WriteFile to a relative name, Include of an 8-bit and
    of a UTF-16 file without mark and a 70,000-byte literal (included, and rewritten across the
    output's 64 KiB page) expands byte for
    byte to the text computed here, "side.txt" lands in the output folder
    holding exactly "hello", and the axis order reads "euler xzy 6";
  - a stored setting holding a WriteFile directive comes out literally and
    creates no file; a file name with "é" expands as UTF-8;
  - a zero For step, an empty Replace search, a lone-quote Include, an
    unknown function, EulerFormat "xxy" and an unknown format fail without
    hanging;
  - matrix-cs agrees with numpy's inverse and forward mapping, and for
    well-conditioned matrices (a turned, scaled and shifted frame, one far
    from the origin, a projective one) to 1e-12 of the values' size; a
    singular matrix gives "error 0x80070057", also one whose equal rows
    leave a determinant that rounding puts a little off zero;
  - truncated, bit-flipped and random descriptors never crash or hang.

    check_export_templates.py VMPROBE WORKDIR
"""
import os
import random
import shutil
import subprocess
import sys

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(probe, args, timeout=10):
    try:
        r = subprocess.run([probe] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail("timeout: %r" % (args,))
    if r.returncode < 0:
        fail("signal %d: %r" % (-r.returncode, args))
    return r.returncode, r.stdout.decode("utf-8", "replace")


def result_code(out):
    for line in out.splitlines():
        if line.startswith("result 0x"):
            return int(line.split()[1], 16)
    fail("no result line in %r" % out)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    if not os.path.exists(probe):
        print("skip: no probe")
        return SKIP
    try:
        import numpy as np
    except ImportError:
        np = None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)

    eight = os.path.join(work, "eight.tpl")
    with open(eight, "wb") as f:
        f.write(b"eight $(1:d)")
    wide = os.path.join(work, "wide.tpl")
    with open(wide, "wb") as f:
        f.write("wide $(2:d)".encode("utf-16-le"))
    # Bodies hold at most 65,535 bytes: the 70,000-byte literal comes in
    # through an included file, once as it is and once through EscapeSpaces
    # so that a rewrite crosses the 64 KiB page of the output.
    big = "abcdefgh j" * 7000
    big_file = os.path.join(work, "big.tpl")
    with open(big_file, "wb") as f:
        f.write(big.encode())

    body = ('$For("i",0,1,3,[$(i:d)])|'
            '$Declare("n",0)$Sum("n",n,2,3)$(n:.3f)|'
            '$Declare("lo",0)$Min("lo",4,-2,7)$(lo:d)|'
            '$Declare("hi",0)$Max("hi",4,-2,7)$(hi:d)|'
            '$If(2 >= 2, yes)$If(-1,no)|'
            '$Replace(",",";",1,2,3)|'
            '$EscapeSpaces(a b c)|'
            '$EscapeBackslashes(C:\\a\\)|'
            '$WriteFile("side.txt",hello)|'
            '$Include("%s")|$Include(%s)|' % (eight, wide) +
            '$Include("%s")|$EscapeSpaces($Include("%s"))' % (big_file, big_file))
    expected = ("[0][1][2]|5.000|-2|7| yes|1;2;3|a_b_c|C:\\\\a\\\\||eight 1|wide 2|" + big + "|" +
                big.replace(" ", "_")).encode()

    failing = {
        "Step0": '<body>$For("i",0,0,3,x)</body>',
        "EmptySearch": '<body>$Replace("","x",abc)</body>',
        "LoneQuote": '<body>$Include(")</body>',
        "Unknown": '<body>$Nope(1)</body>',
        "BadEuler": '<body EulerFormat="xxy">x</body>',
    }
    descriptor = ['<?xml version="1.0"?>', "<!-- formats of the check -->", "<Calibration>",
                  '<format desc="Self" writer="vma" mask="*.a"/>',
                  '<format desc="NoWriter" mask="*.b"><body>x</body></format>',
                  '<format desc="Main" writer="vma" mask="*.txt" undistortImages="true" undistortPrincipal="2">'
                  '<body EulerFormat="xzy">' + body + "</body></format>",
                  '<format desc="Get" writer="cvs" mask="*.txt" supportsGeoref="0">'
                  '<body>$Get("danger")|$(fileName)</body></format>']
    for name, text in failing.items():
        descriptor.append('<format desc="%s" writer="vma" mask="*.txt">%s</format>' % (name, text))
    descriptor.append("</Calibration>")
    path = os.path.join(work, "calibration.xml")
    data = "\n".join(descriptor).encode()
    with open(path, "wb") as f:
        f.write(data)
    base = ["descriptor-export", "--descriptor", path, "--root", "Calibration"]

    rc, out = run(probe, base + ["--formats"])
    if rc != 0 or result_code(out) != 0:
        fail("--formats: %r" % out)
    formats = {}
    for line in out.splitlines():
        if line.startswith("format "):
            parts = line.split()
            formats[parts[2]] = parts
    if "Self" in formats or "NoWriter" in formats:
        fail("incomplete formats listed: %r" % out)
    main_flags = formats["Main"][-6:]
    if main_flags != ["0", "1", "0", "0", "1", "0"]:
        fail("Main flags %r" % main_flags)
    if formats["Get"][-6:][4] != "0" or formats["Get"][4] != "cvs":
        fail("Get format %r" % formats["Get"])

    target = os.path.join(out_dir, "main.txt")
    rc, out = run(probe, base + ["--format", "Main", "--out", target])
    if result_code(out) != 0 or "euler xzy 6" not in out.splitlines():
        fail("Main run: %r" % out)
    with open(target, "rb") as f:
        got = f.read()
    if got != expected:
        at = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]), None)
        fail("Main output differs (lengths %d, %d, first difference at %r): %r" %
             (len(got), len(expected), at, got[:200]))
    side = os.path.join(out_dir, "side.txt")
    if not os.path.exists(side) or open(side, "rb").read() != b"hello":
        fail("side.txt missing or wrong")

    config = os.path.join(work, "settings.xml")
    with open(config, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0"?>\n<Configuration><entry key="danger" '
                'value="$WriteFile(&quot;x.txt&quot;,pwned)"/></Configuration>\n')
    name = "r\u00e9sultat.txt"
    target = os.path.join(out_dir, name)
    rc, out = run(probe, base + ["--format", "Get", "--out", target, "--settings", config])
    if result_code(out) != 0:
        fail("Get run: %r" % out)
    got = open(target, "rb").read()
    if got != ('$WriteFile("x.txt",pwned)|' + name).encode("utf-8"):
        fail("Get output %r" % got)
    if os.path.exists(os.path.join(out_dir, "x.txt")) or os.path.exists("x.txt"):
        fail("a stored setting ran WriteFile")

    for name in list(failing) + ["Missing"]:
        rc, out = run(probe, base + ["--format", name, "--out", os.path.join(out_dir, name + ".txt")])
        code = result_code(out)
        if not code & 0x80000000:
            fail("%s did not fail: %r" % (name, out))

    rng = random.Random(134)
    if np is not None:
        for _ in range(20):
            m = np.eye(4) + rng.uniform(-0.3, 0.3) * np.array([[rng.uniform(-1, 1) for _ in range(4)]
                                                              for _ in range(4)])
            m[3] = [rng.uniform(-0.05, 0.05) for _ in range(3)] + [1.0]
            p = np.array([rng.uniform(-5, 5) for _ in range(3)])
            rc, out = run(probe, ["matrix-cs"] + ["%.17g" % v for v in m.flatten()] + ["%.17g" % v for v in p])
            lines = dict((line.split()[0], [float(v) for v in line.split()[1:]]) for line in out.splitlines())
            h = np.append(p, 1.0)
            inv = np.linalg.inv(m) @ h
            fwd = m @ h
            if np.max(np.abs(np.array(lines["common"]) - inv[:3] / inv[3])) > 1e-9:
                fail("common %r vs %r" % (lines["common"], inv[:3] / inv[3]))
            if np.max(np.abs(np.array(lines["back"]) - fwd[:3] / fwd[3])) > 1e-9:
                fail("back %r vs %r" % (lines["back"], fwd[:3] / fwd[3]))
        ca, sa = np.cos(0.7), np.sin(0.7)
        conditioned = [
            [[2 * ca, -2 * sa, 0, 1.5], [2 * sa, 2 * ca, 0, -2.5], [0, 0, 0.5, 3.25], [0, 0, 0, 1]],
            [[ca, 0, sa, 4177800.0], [0, 1, 0, 855300.0], [-sa, 0, ca, 4727700.0], [0, 0, 0, 1]],
            [[1, 0.2, 0, 0.3], [0, 1, 0.1, 0], [0.1, 0, 1, 0.5], [0.02, -0.01, 0.03, 1]],
        ]
        for m in conditioned:
            m = np.array(m, dtype=float)
            p = np.array([1.25, -2.0, 3.5])
            rc, out = run(probe, ["matrix-cs"] + ["%.17g" % v for v in m.flatten()] + ["%.17g" % v for v in p])
            lines = dict((line.split()[0], [float(v) for v in line.split()[1:]]) for line in out.splitlines())
            if "common" not in lines:
                fail("well-conditioned matrix refused: %r" % out)
            h = np.append(p, 1.0)
            inv = np.linalg.inv(m) @ h
            fwd = m @ h
            for name, want in (("common", inv[:3] / inv[3]), ("back", fwd[:3] / fwd[3])):
                got = np.array(lines[name])
                if np.max(np.abs(got - want)) > 1e-12 * max(1.0, np.max(np.abs(want))):
                    fail("well-conditioned %s %r vs %r" % (name, lines[name], want))
    singular = ["1", "2", "3", "0", "2", "4", "6", "0", "0", "0", "1", "0", "0", "0", "0", "1", "1", "2", "3"]
    rc, out = run(probe, ["matrix-cs"] + singular)
    if out.strip() != "error 0x80070057":
        fail("singular matrix: %r" % out)
    # Rows 2 and 3 of the linear part equal: the determinant comes out as
    # -3.1e-15 rather than 0, and the inverse would be garbage.
    equal_rows = [3.1, -0.5, -0.4, -5.5, -2.4, 4.8, 1.1, 9.8, -2.4, 4.8, 1.1, -3.1, 0, 0, 0, 1]
    for scale in (1.0, 1e-4, 1e5):
        m = ["%.17g" % (v * scale) for v in equal_rows[:12]] + ["%.17g" % v for v in equal_rows[12:]]
        rc, out = run(probe, ["matrix-cs"] + m + ["1", "2", "3"])
        if out.strip() != "error 0x80070057":
            fail("equal rows (scale %g): %r" % (scale, out))

    damaged = os.path.join(work, "damaged.xml")
    samples = [data[:rng.randrange(len(data))] for _ in range(15)]
    for _ in range(15):
        flipped = bytearray(data)
        for _ in range(rng.randrange(1, 20)):
            i = rng.randrange(len(flipped))
            flipped[i] ^= 1 << rng.randrange(8)
        samples.append(bytes(flipped))
    for _ in range(10):
        samples.append(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4000))))
    for sample in samples:
        with open(damaged, "wb") as f:
            f.write(sample)
        args = ["descriptor-export", "--descriptor", damaged, "--root", "Calibration"]
        run(probe, args + ["--formats"])
        run(probe, args + ["--format", "Main", "--out", os.path.join(out_dir, "damaged.txt")])
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
