#!/usr/bin/env python3
"""Outside check of command files run by `Veldmark FILE.vmcmd ...`.

Two command files (remarks, blank and indented lines, a quoted setting, CR LF
line ends, a folder with a blank in its name given by an absolute path, the
"-save" in the second file) must run as one batch: exit 0, "Added 3 images."
in the log and the saved project (read with xml.etree) listing the three
images in name order. A file of exactly 10,000,000 bytes runs; one byte more
exits 1 with the size message on standard error and runs nothing, not even
its "-save"; an over-long line and an unknown keyword exit 1 and run
nothing; a parameter that is no command file after one that is exits 1;
random files never crash the program.
Usage: check_command_files.py VELDMARK WORK_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

from PIL import Image

program, work = sys.argv[1], os.path.abspath(sys.argv[2])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
temp = os.path.join(work, "temp")
os.makedirs(temp)
env = dict(os.environ, VELDMARK_TEMP_DIR=temp)
failures = []


def run(files, timeout=300):
    log = os.path.join(temp, "Veldmark.log")
    if os.path.exists(log):
        os.remove(log)
    try:
        done = subprocess.run([program] + files, env=env, cwd=work, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{files}: hung")
        return None, "", ""
    text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    return done.returncode, done.stderr.decode("utf-8", "replace"), text


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


# --- Two files run as one batch. ---
photos = os.path.join(work, "my photos")
os.makedirs(photos)
for name, colour in (("b.jpg", (200, 10, 10)), ("c.jpg", (10, 200, 10)), ("a.jpg", (10, 10, 200))):
    Image.new("RGB", (64, 48), colour).save(os.path.join(photos, name), quality=90)
project = os.path.join(work, "out", "job.vmproj")
os.makedirs(os.path.dirname(project))
first = write("first.vmcmd", (
    "# the photographs of the job\r\n"
    "\r\n"
    "    \r\n"
    "\t-set \"sfmImagesOverlap=High\"   # a quoted setting\r\n"
    f"   -addFolder \"{photos}/\"\r\n").encode())
second = write("second.vmcmd", f"# then keep it\n  -save {project}\n".encode())
status, err, log = run([first, second])
expect("two files: exit", status, 0)
if "Added 3 images." not in log:
    failures.append(f"two files: no 'Added 3 images.' in the log: {log[-400:]!r} {err[-300:]!r}")
if os.path.exists(project):
    root = ET.parse(project).getroot()
    names = [e.get("fileName") for e in root.iter() if e.get("fileName", "").endswith(".jpg")]
    expect("two files: the project's images",
           names, [os.path.join(photos, n) for n in ("a.jpg", "b.jpg", "c.jpg")])
else:
    failures.append("two files: no project saved")

# --- The size limit, the line limit and the keywords. ---
save_exact = os.path.join(work, "exact.vmproj")
head = f"-save {save_exact}\n".encode()
exact = write("exact.vmcmd", head + b" " * (10000000 - len(head) - 1) + b"\n")
expect("exact size", os.path.getsize(exact), 10000000)
status, err, _ = run([exact])
expect("10,000,000 bytes: exit", status, 0)
expect("10,000,000 bytes: saved", os.path.exists(save_exact), True)

save_over = os.path.join(work, "over.vmproj")
head = f"-save {save_over}\n".encode()
over = write("over.vmcmd", head + b" " * (10000001 - len(head) - 1) + b"\n")
status, err, _ = run([over])
expect("10,000,001 bytes: exit", status, 1)
if "exceeded maximal allowed command file size" not in err:
    failures.append(f"10,000,001 bytes: no size message on standard error: {err!r}")
expect("10,000,001 bytes: nothing saved", os.path.exists(save_over), False)

for name, body in (("long", b"a" * 4200 + b"\n"), ("unknown", b"-noSuchKeyword\n")):
    saved = os.path.join(work, name + ".vmproj")
    path = write(name + ".vmcmd", f"-save {saved}\n".encode() + body)
    status, err, _ = run([path])
    expect(f"{name}: exit", status, 1)
    expect(f"{name}: nothing saved", os.path.exists(saved), False)
    if name + ".vmcmd" not in err:
        failures.append(f"{name}: standard error does not name the file: {err!r}")

status, err, _ = run([first, os.path.join(work, "plain.txt")])
expect("a parameter that is no command file: exit", status, 1)

# --- Random files: never a crash. ---
rng = random.Random(91)
words = [b"-align", b"-save", b"-load", b"#", b"\"", b"\r\n", b"\n", b" ", b"\t", b"/quit", b"-set", b"x=1",
         b"-addFolder", b"-quit", b"\x00", b"\xff", b"-minComponentSize", b"12"]
for i in range(24):
    if i % 2:
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 600)))
    else:
        data = b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 40)))
    path = write(f"random{i}.vmcmd", data)
    status, err, _ = run([path], timeout=120)
    if status is None or status < 0 or status > 2:
        failures.append(f"random file {i}: exit {status}: {data[:80]!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("command files: all checks passed")
