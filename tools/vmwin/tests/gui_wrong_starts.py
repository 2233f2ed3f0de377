"""Starts that must fail cleanly: the bare program without a reachable
display, vmwin on a settings tree another window holds (and again once
that window is killed), and scripts refused or failing by their rules."""

import errno
import fcntl
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
veldmark = check.args.veldmark
NO_DISPLAY = "Veldmark: no display: start with a command line for the batch, or set QT_QPA_PLATFORM\n"

# No display: one line, nothing on standard output, well within 5 s.
for label, env in (("unset", {"DISPLAY": None, "QT_QPA_PLATFORM": None}),
                   ("unreachable", {"DISPLAY": ":987", "QT_QPA_PLATFORM": None})):
    started = time.monotonic()
    result = check.run([veldmark], timeout=10, **env)
    took = time.monotonic() - started
    check.expect(result.returncode == 1, "%s display exits 1 (got %d)" % (label, result.returncode))
    check.expect(result.stderr == NO_DISPLAY, "%s display's line (got %r)" % (label, result.stderr))
    check.expect(result.stdout == "", "%s display prints nothing on standard output" % label)
    check.expect(took < 5, "%s display ends within 5 s (took %.1f s)" % (label, took))
result = check.run([veldmark, "-help"], timeout=30, DISPLAY=None)
check.expect(result.returncode == 0, "-help runs the batch without a display (got %d)" % result.returncode)
result = check.run([vmwin, "-c", "dump x.json"], timeout=10, DISPLAY=":987", QT_QPA_PLATFORM=None)
check.expect(result.returncode == 4 and result.stderr == "vmwin: no display: run under xvfb-run or use --offscreen\n",
             "vmwin without a display exits 4 with its line (got %d: %r)" % (result.returncode, result.stderr))


def lock_held(path):
    """Whether another process holds the lock file (never keeps it)."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False
    except OSError as error:
        return error.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
    finally:
        os.close(fd)


# A window holding the settings tree keeps vmwin out.
settings = check.path("S")
os.makedirs(os.path.join(settings, "temp"))
first = subprocess.Popen([veldmark], cwd=check.work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=check.env(XDG_CONFIG_HOME=settings, VELDMARK_TEMP_DIR=os.path.join(settings, "temp"),
                                       VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(settings, "machine")))
try:
    lock = os.path.join(settings, "Orvanta", "Veldmark.lock")
    deadline = time.monotonic() + 60
    while not lock_held(lock) and first.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)  # polling the first window's lock, bounded by the deadline
    check.expect(lock_held(lock), "the first window holds the lock")
    result = check.run([vmwin, "--settings-dir", settings, "-c", "dump x.json"], timeout=60)
    check.expect(result.returncode == 4, "a held settings tree exits 4 (got %d)" % result.returncode)
    check.expect(result.stderr == "vmwin: message: Veldmark | The application is already running.\n",
                 "the box's line only (got %r)" % result.stderr)
    check.expect(not os.path.exists(check.path("x.json")), "no step runs")
finally:
    first.kill()
    first.wait(timeout=30)
result = check.run([vmwin, "--settings-dir", settings, "-c", "dump x.json"], timeout=60)
check.expect(result.returncode == 0, "after kill -9 the tree is free (got %d: %s)" % (result.returncode, result.stderr))
check.expect(os.path.exists(check.path("x.json")), "and the step runs")

# A crash mid-script ends the run with 3 and leaves the crash record in the
# run's temporary folder.
crashed = check.path("crashed")
os.makedirs(crashed)
busy = "; ".join(["tick 86400000"] * 2000)
run = subprocess.Popen([vmwin, "--settings-dir", crashed, "-c", busy], cwd=check.work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env=check.env())
try:
    lock = os.path.join(crashed, "Orvanta", "Veldmark.lock")
    deadline = time.monotonic() + 60
    while not lock_held(lock) and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)  # polling vmwin's lock, bounded by the deadline
    check.expect(run.poll() is None, "the long script is still running")
    run.send_signal(signal.SIGSEGV)
    status = run.wait(timeout=60)
finally:
    if run.poll() is None:
        run.kill()
        run.wait(timeout=30)
check.expect(status == 3, "a crash exits 3 (got %d)" % status)
dumps = [name for name in os.listdir(os.path.join(crashed, "temp")) if name.endswith(".dmp")]
check.expect(len(dumps) == 1, "one crash record in the run's temporary folder (got %r)" % dumps)

# Scripts: refused before running (2, 5), or failing at a step (1) with
# no later step run.
cases = [
    ("frobnicate 3", 2, "vmwin: step 1: unknown step 'frobnicate'\n"),
    ("dump a.json; tick x", 2, "vmwin: step 2 (tick x): usage: tick MS\n"),
    ('dump a.json; type main "open', 2, "vmwin: step 2: a quote is not closed\n"),
    ("dump a.json; dump-cameras", 2, "vmwin: step 2 (dump-cameras): usage: STEP FILE\n"),
    ("dump a.json; wait-progress 1.5", 2, "vmwin: step 2 (wait-progress 1.5): usage: wait-progress F\n"),
    ("dump a.json; dump-ribbon", 2, "vmwin: step 2 (dump-ribbon): usage: STEP FILE\n"),
    ("dump a.json; press ID_FILE_FROBNICATE; dump b.json", 1,
     "vmwin: step 2 (press ID_FILE_FROBNICATE): no command\n"),
    ("dump a.json; click 3 10 10; dump b.json", 1, "vmwin: step 2 (click 3 10 10): pane 3 is not shown in layout 0\n"),
    ("dump a.json; click @NoSuchWidget; dump b.json", 1,
     "vmwin: step 2 (click @NoSuchWidget): no visible widget NoSuchWidget\n"),
]
for script, status, line in cases:
    for name in ("a.json", "b.json"):
        if os.path.exists(check.path(name)):
            os.remove(check.path(name))
    result = check.run([vmwin, "-c", script], timeout=60)
    check.expect(result.returncode == status and result.stderr == line,
                 "%r exits %d with %r (got %d: %r)" % (script, status, line, result.returncode, result.stderr))
    check.expect(os.path.exists(check.path("a.json")) == (status == 1), "%r: steps before it run only at 1" % script)
    check.expect(not os.path.exists(check.path("b.json")), "%r: no later step runs" % script)
result = check.run([vmwin, "-f", check.path("missing.script")], timeout=10)
check.expect(result.returncode == 2 and result.stderr.startswith("vmwin: cannot read "), "an unreadable script exits 2")

check.finish()
