#!/usr/bin/env python3
"""Outside check of `vmprobe progress` and `vmprobe job`.

Fixed scripts whose results are worked out by hand from the tracker's
rules: weighted sections and their credit, progress that never goes down,
the abort request and its end with the job, child sinks, nesting past the
stored sections with a stray end, the section path of an error detail, no
stale detail after an abort, headless reports that answer S_FALSE (1) or
E_ABORT once the section is announced, the private log file with its
timing and failure lines, the post-process command started without a shell,
and the exact call sequence of five jobs.
Usage: check_progress.py VMPROBE WORK_DIR
"""
import os
import stat
import subprocess
import sys
import time

probe, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
env = dict(os.environ, VELDMARK_TEMP_DIR=work)
failures = []


def run(args):
    done = subprocess.run([probe] + args, env=env, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        failures.append(f"{args}: exit {done.returncode}: {done.stderr}")
    return done.stdout.splitlines()


def script(name, lines):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return run(["progress", path])


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}:\n  got    {got}\n  wanted {wanted}")


def step(n, op, r, depth, combined):
    return f"{n} {op} r=0x{r & 0xFFFFFFFF:08X} depth={depth} combined={combined:.6f}"


S_FALSE, E_ABORT, E_FAIL = 1, 0x80004004, 0x80004005

# Weighted credit, a weight above 1 credited as 1, progress never down, and
# the abort cleared by the next job.
out = script("weights.txt", [
    "begin 0x10001 1.0", "begin 0x13005 0.25", "report 1 2", "end 0", "begin 0x13001 1.5", "end 0", "end 0",
    "begin 7 1", "report 9 10", "report 5 10", "abort", "report 10 10", "end 0x80004004",
    "begin 7 1", "report 0 0", "end 0",
])
expect("weights", out, [
    step(1, "begin", 0, 1, 0), step(2, "begin", 0, 2, 0), step(3, "report", S_FALSE, 2, 0.125),
    step(4, "end", 0, 1, 0.25), step(5, "begin", 0, 2, 0.25), step(6, "end", 0, 1, 1.0), step(7, "end", 0, 0, 0),
    step(8, "begin", 0, 1, 0), step(9, "report", S_FALSE, 1, 0.9), step(10, "report", S_FALSE, 1, 0.9),
    step(11, "abort", 0, 1, 0.9), step(12, "report", E_ABORT, 1, 1.0), step(13, "end", 0, 0, 0),
    step(14, "begin", 0, 1, 0), step(15, "report", S_FALSE, 1, 1.0), step(16, "end", 0, 0, 0),
    "final code=0x00000000 message=- detail=-",
])

# Child sinks report nothing to the parent; twenty sections with one end
# too many; the section path of the last error.
lines = ["begin 0x10001 1", "begin 0x13005 0.5", "child 7 9", "error 0x80004005 -"]
lines += ["begin 0x4999 1"] * 18 + ["report 1 2"] + ["end 0"] * 21
out = script("deep.txt", lines)
expect("child", out[2], step(3, "child", 0, 2, 0))
expect("deep progress", out[22], step(23, "report", S_FALSE, 20, 0.25))
expect("stray end", out[-2], step(44, "end", 0, 0, 0))
expect("deep final", out[-1], f"final code=0x{E_FAIL:08X} message=- detail=0x13005\\0x10001")

# After the begin notices ran, headless reports answer S_FALSE or E_ABORT,
# never a failure; an aborted job shows no earlier job's detail.
out = script("headless.txt", [
    "begin 0x10001 1", "begin 0x13005 0.5", "error 0x80004005 bad", "end 0x80004005", "end 0x80004005",
    "begin 0x10003 1", "pump", "report 1 2", "event 0x10005 7", "abort", "report 2 2", "event 0x10005 8",
    "end 0x80004004",
])
expect("headless", [l.split(" depth")[0] for l in out[6:12]], [
    "7 pump r=0x00000000", "8 report r=0x00000001", "9 event r=0x00000001", "10 abort r=0x00000000",
    "11 report r=0x80004004", "12 event r=0x80004004"])
expect("no stale detail", out[-1], f"final code=0x00000000 message=- detail=-")

# The log: private, a planted link replaced without touching its target,
# and the lines in order.
log = os.path.join(work, "Veldmark.log")
target = os.path.join(work, "target.txt")
with open(target, "w") as f:
    f.write("keep\n")
if os.path.lexists(log):
    os.remove(log)
os.symlink(target, log)
cmd = os.path.join(work, "notify.sh")
args = os.path.join(work, "args.txt")
marker = os.path.join(work, "FILE")
for path in (args, marker):
    if os.path.exists(path):
        os.remove(path)
with open(cmd, "w") as f:
    f.write(f'#!/bin/sh\nfor a in "$@"; do echo "$a" >> {args}; done\n')
os.chmod(cmd, 0o755)
long_line = "y" * 600
script("log.txt", [
    "begin 0x10000 1", "end 0 5", "begin 0x10000 1", "abort", "end 0x80004004",
    "begin 0x10001 1", "end 0",
    "begin 0x5035 1", "begin 0x4999 1", "error 0x80070005 no access", "end 0x80070005", "end 0x80070005",
    "begin 0x10003 1", "abort", "end 0x80004004",
    "event 0x10005 7", f"log {long_line}",
    "set appProcessAction=2", "set appProcessActionTime=0",
    f'set appProcessExecCmd={cmd} "$(processResult)" $(processId) ;touch {marker}',
    "begin 0x5069 1", "end 0x80004005",
])
info = os.lstat(log)
expect("log is a private regular file", (stat.S_ISREG(info.st_mode), info.st_mode & 0o777), (True, 0o600))
expect("link target untouched", open(target).read(), "keep\n")
text = open(log).read().splitlines()
wanted = [
    "Added 5 images.", "Processing failed: Operation aborted.", "Added 0 images.",
    "Reconstruction completed in 0.", "Processing failed: Access denied.", "  [no access]", "  [0x4999\\0x5035]",
    "  [0x4999\\0x5035]", "Saving Project failed after ", "Processing failed: Operation aborted.",
    "Feature detection aborted after ", "Scene component number 7 completed", long_line,
    "Processing failed: Operation failed.", "Exporting Point Cloud failed after ",
]
expect("log lines", [t[:len(w)] for t, w in zip(text, wanted)], wanted)
expect("log line count", len(text), len(wanted))
deadline = time.time() + 30
while time.time() < deadline and not (os.path.exists(args) and len(open(args).read().split("\n")) >= 5):
    time.sleep(0.05)
expect("command arguments", open(args).read().split("\n")[:4] if os.path.exists(args) else None,
       ["-2147467259", "20585", ";touch", marker])
expect("no shell ran", os.path.exists(marker), False)

# Five jobs, call by call.
def job(args):
    return run(["job"] + args)

expect("steps in their sections", job(["--code", "0x10001", "ok:0.75", "sfalse:0.25"]), [
    "begin 0x10001 1.000", "begin 0x4999 0.750", "run 1 processing", "main 1", "end 0x4999 0x00000000",
    "begin 0x4999 0.250", "run 2 processing", "main 2", "end 0x4999 0x00000000", "end 0x10001 0x00000000",
    "result 0x00000000"])
expect("failing step", job(["--code", "0x10002", "fail:0.5", "ok:0.5"]), [
    "begin 0x10002 1.000", "begin 0x4999 0.500", "run 1 processing", "end 0x4999 0x80004005",
    "end 0x10002 0x80004005", "result 0x80004005"])
expect("queued steps", job(["fail:0.5:0", "abort:0.5:2"]), [
    "begin 0x4999 0.500", "run 1 main", "end 0x4999 0x00000000", "begin 0x4999 0.500", "run 2 background",
    "end 0x4999 0x00000000", "result 0x00000000"])
expect("aborted step", job(["--code", "0x5069", "abort:1", "ok:1"]), [
    "begin 0x5069 1.000", "begin 0x4999 1.000", "run 1 processing", "end 0x4999 0x80004004",
    "end 0x5069 0x80004004", "result 0x80004004"])
expect("empty job", job(["--code", "0x5035"]), ["begin 0x5035 1.000", "end 0x5035 0x00000001", "result 0x00000001"])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("progress and job probes agree")
