#!/usr/bin/env python3
"""Outside check of the numeric arguments of report templates.

f.vmproj is fountain-P11 aligned by the batch program (skipped without the
shared data). A descriptor D.xml written here holds the formats "A", "B"
and "C", each with the same `$TiePointsHistogram` of every component, of
the widths 0.25, "0.25" and "0.25px". `vmprobe report f.vmproj --descriptor
D.xml --format X --out X.html` succeeds for each, and the three files are
identical byte for byte. The histogram is not empty: its bins carry the
values 0.25, 0.5, ... and the counts add up to the total the report gives.

Usage: check_report_numbers.py VMPROBE VELDMARK WORK_DIR DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys

BINS = 16
WIDTHS = {"A": "0.25", "B": '"0.25"', "C": '"0.25px"'}
failures = []


def fail(what, why):
    failures.append(f"{what}: {why}")


def run(cmd, env, cwd, timeout=1800):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL,
                              errors="replace", env=env, cwd=cwd)
    except subprocess.TimeoutExpired:
        return None


def environment(work):
    """A home, settings and temporary folder of the check's own."""
    folders = {k: os.path.join(work, k) for k in ("home", "config", "temp")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    env = dict(os.environ)
    env.pop("VELDMARK_MACHINE_SETTINGS_DIR", None)
    env.update(HOME=folders["home"], XDG_CONFIG_HOME=folders["config"], VELDMARK_TEMP_DIR=folders["temp"],
               TMPDIR=folders["temp"])
    return env


def descriptor(path):
    body = ("$IterateComponents(component $(componentGUID)\n"
            "$TiePointsHistogram(\"$(componentGUID)\",%s,%d,"
            "bin $(histIndex) $(histValue:.6f) $(histCount) $(histCumsum) $(histTotalSum) $(histMaxCount)\n))")
    with open(path, "w") as f:
        f.write("<Report>\n")
        for name, width in WIDTHS.items():
            f.write('<format desc="%s" writer="html" mask="*.html"><body>%s</body></format>\n' %
                    (name, body % (width, BINS)))
        f.write("</Report>\n")


def check_histogram(text):
    """The bins of each component: values by 0.25, counts adding up."""
    components = re.findall(r"^component \{[0-9A-F-]{36}\}$", text, re.M)
    bins = [line.split() for line in re.findall(r"^bin .*$", text, re.M)]
    if not components or len(bins) != BINS * len(components):
        fail("histogram", f"{len(components)} components and {len(bins)} bins:\n{text[:600]}")
        return
    for c in range(len(components)):
        rows = bins[c * BINS:(c + 1) * BINS]
        indices = [int(r[1]) for r in rows]
        values = [float(r[2]) for r in rows]
        counts = [int(r[3]) for r in rows]
        total = int(rows[0][5])
        if indices != list(range(BINS)) or values != [0.25 * (i + 1) for i in range(BINS)]:
            fail("histogram", f"component {c}: indices {indices}, values {values}")
        if total == 0 or sum(counts) != total or int(rows[-1][4]) != sum(counts) or \
                int(rows[0][6]) != max(counts):
            fail("histogram", f"component {c}: counts {counts}, total {total}, rows {rows[-1]}")
    print(f"{len(components)} components, counts of the first {[int(r[3]) for r in bins[:BINS]]}")


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    probe, veldmark, work, data = (os.path.abspath(a) for a in sys.argv[1:5])
    images = os.path.join(data, "fountain-P11", "images")
    if not os.path.isdir(images):
        print("fountain-P11 not found: the check is skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = environment(work)
    project = os.path.join(work, "f.vmproj")
    p = run([veldmark, "-addFolder", images, "-align", "-save", project, "-quit"], env, work)
    if p is None or p.returncode != 0 or not os.path.isfile(project):
        fail("the batch aligns f.vmproj", (p.stdout + p.stderr)[-400:] if p else "hung")
        return report()
    path = os.path.join(work, "D.xml")
    descriptor(path)
    texts = {}
    for name in WIDTHS:
        out = os.path.join(work, name + ".html")
        p = run([probe, "report", project, "--descriptor", path, "--format", name, "--out", out], env, work, 600)
        if p is None or p.returncode != 0 or "result 0x00000000" not in p.stdout or not os.path.isfile(out):
            fail(f"report {name} (width {WIDTHS[name]})", (p.stdout + p.stderr)[-400:] if p else "hung")
            continue
        with open(out, "rb") as f:
            texts[name] = f.read()
    if len(texts) == len(WIDTHS):
        for name in ("B", "C"):
            if texts[name] != texts["A"]:
                fail(f"{name}.html", "differs from A.html")
        check_histogram(texts["A"].decode("utf-8", "replace"))
    return report()


def report():
    for f in failures:
        print("FAIL " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
