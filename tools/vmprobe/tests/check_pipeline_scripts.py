#!/usr/bin/env python3
"""Check of the pipeline scripts without running the pipeline:

- `scripts/bench-pipeline.sh --log FILE` over a written log: the alignment
  is feature detection plus reconstruction, the model, texturing, export
  and save stages their longest line (the texturing job's nested unwrap
  and pass sections write lines of their own), failed and aborted sections and
  other lines are not counted, and the six lines come in their order with
  the total their sum; a missing log exits 1, bad usage 2;
- `scripts/run-sample.sh` with VELDMARK_BIN naming stand-ins for vmsample
  and Veldmark (which record their arguments and exit with a chosen
  status): the sample is made once, export.xml is the header-only settings
  file, Veldmark gets the pipeline's keywords in order with the log folder
  under the output, the "Result:" line names the OBJ, project and log, and
  the script exits with Veldmark's status;
- `scripts/bench.sh model`: without the photographs it skips with a note
  and exits 0, a bad --cores or --factor exits 2; its helper reads the wall,
  user, system and peak-memory figures of `/usr/bin/time -v` (wall as
  m:ss.ss or h:mm:ss) and counts the processors of a taskset list.

usage: check_pipeline_scripts.py SOURCE_DIR WORK_DIR"""
import os
import shutil
import stat
import subprocess
import sys

SOURCE, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)
    return cond


bench = os.path.join(SOURCE, "scripts", "bench-pipeline.sh")
log = os.path.join(WORK, "Veldmark.log")
with open(log, "w") as f:
    f.write("\n".join([
        "Veldmark 0.1.0 release",
        "Added 6 images.",
        "Feature detection completed in 12 seconds.",
        "Reconstruction completed in 30.5 seconds.",
        "Stage detection: 11.000 seconds.",
        "Reconstruction in Normal Detail completed in 300.25 seconds.",
        "Unwrapping Model completed in 0.5 seconds.",
        "Unwrapping Model completed in 1.25 seconds.",
        "Texturing Model completed in 30.5 seconds.",
        "Texturing Model completed in 40.125 seconds.",
        "Exporting Textured and Colored Mesh failed after 1.5 seconds.",
        "Exporting Textured and Colored Mesh completed in 2.5 seconds.",
        "Saving Project aborted after 0.5 seconds.",
        "Saving Project completed in 0.25 seconds.",
        "Depth map of image 1 (400 x 300): upload 0.311 s",
    ]) + "\n")
r = subprocess.run(["bash", bench, "--log", log], capture_output=True, text=True, timeout=60)
check(r.returncode == 0, "bench --log exit %d: %s" % (r.returncode, r.stderr))
lines = r.stdout.split("\n")
want = ["align 42.500", "model 300.250", "texture 40.125", "export 2.500", "save 0.250", "total 385.625", ""]
check(lines == want, "bench lines %s" % lines)
r = subprocess.run(["bash", bench, "--log", os.path.join(WORK, "missing.log")], capture_output=True, timeout=60)
check(r.returncode == 1 and not r.stdout, "a missing log exits %d" % r.returncode)
for bad in (["--log"], ["a", "b"], ["--frames"]):
    r = subprocess.run(["bash", bench] + bad, capture_output=True, timeout=60)
    check(r.returncode == 2, "bench %s exits %d" % (bad, r.returncode))

# Stand-ins for the programs.
fake = os.path.join(WORK, "bin")
os.makedirs(fake)
calls = os.path.join(WORK, "calls")
with open(os.path.join(fake, "vmsample"), "w") as f:
    f.write('#!/bin/sh\necho "vmsample $*" >> %s\nmkdir -p "$1/truth" && touch "$1/truth/relief.obj"\n' % calls)
with open(os.path.join(fake, "Veldmark"), "w") as f:
    f.write('#!/bin/sh\necho "Veldmark $*" >> %s\necho "temp $VELDMARK_TEMP_DIR" >> %s\nexit 3\n' % (calls, calls))
for name in ("vmsample", "Veldmark"):
    os.chmod(os.path.join(fake, name), stat.S_IRWXU)
tree = os.path.join(WORK, "tree")
os.makedirs(os.path.join(tree, "scripts"))
shutil.copy(os.path.join(SOURCE, "scripts", "run-sample.sh"), os.path.join(tree, "scripts"))
env = dict(os.environ, VELDMARK_BIN=fake)
for attempt in range(2):
    r = subprocess.run(["bash", os.path.join(tree, "scripts", "run-sample.sh")], capture_output=True, text=True,
                       env=env, timeout=60)
    check(r.returncode == 3, "run-sample exit %d, not Veldmark's 3" % r.returncode)
sample = os.path.join(tree, "build", "sample")
out = os.path.join(sample, "out")
result = "Result: %s (project %s, log %s)" % (os.path.join(out, "sample.obj"), os.path.join(out, "p.vmproj"),
                                              os.path.join(out, "temp", "Veldmark.log"))
check(r.stdout.splitlines()[-1:] == [result], "result line %r" % r.stdout)
recorded = open(calls).read().splitlines()
images = os.path.join(sample, "images")
check([l for l in recorded if l.startswith("vmsample")] == ["vmsample " + images], "vmsample calls %s" % recorded)
pipeline = ("Veldmark -set AppForceEqualCalibration=true -addFolder %s -align -mvs -mvsTexture -exportModel Model 1 "
            "%s %s -save %s -quit" % (images, os.path.join(out, "sample.obj"), os.path.join(sample, "export.xml"),
                                      os.path.join(out, "p.vmproj")))
check([l for l in recorded if l.startswith("Veldmark")] == [pipeline] * 2, "Veldmark calls %s" % recorded)
check([l for l in recorded if l.startswith("temp")] == ["temp " + os.path.join(out, "temp")] * 2,
      "temporary folder %s" % recorded)
check(open(os.path.join(sample, "export.xml")).read().strip() ==
      '<ModelExport><Header magic="5786949" version="1"/></ModelExport>', "export.xml")

# The model section of bench.sh and its helper.
bench_sh = os.path.join(SOURCE, "scripts", "bench.sh")
probe = os.path.join(fake, "Veldmark")
r = subprocess.run(["bash", bench_sh, "model", "--probe", probe, "--data", os.path.join(WORK, "no-data")],
                   capture_output=True, text=True, timeout=60, cwd=WORK)
check(r.returncode == 0 and "skipped" in r.stdout, "model without data: exit %d %r %r" % (r.returncode, r.stdout,
                                                                                         r.stderr))
for bad in (["--cores", "0"], ["--cores", "x"], ["--factor", "0"]):
    r = subprocess.run(["bash", bench_sh, "model", "--probe", probe] + bad, capture_output=True, timeout=60)
    check(r.returncode == 2, "bench.sh model %s exits %d" % (bad, r.returncode))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_model_fountain as model_bench  # noqa: E402

for text, want in (
        ("\tUser time (seconds): 300.50\n\tSystem time (seconds): 20.25\n"
         "\tElapsed (wall clock) time (h:mm:ss or m:ss): 2:05.50\n"
         "\tMaximum resident set size (kbytes): 2097152\n",
         {"user": 300.5, "system": 20.25, "wall": 125.5, "peak": 2048.0}),
        ("\tElapsed (wall clock) time (h:mm:ss or m:ss): 1:02:03\n", {"wall": 3723.0}),
        ("no figures\n", {})):
    got = model_bench.time_figures(text)
    check(got == want, "time -v figures %s, not %s" % (got, want))
for cpus, n in (("0-7", 8), ("3", 1), ("1,3,8-9", 4)):
    check(model_bench.cpu_count(cpus) == n, "processors of %s: %d" % (cpus, model_bench.cpu_count(cpus)))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("ok")
