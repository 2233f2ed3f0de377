"""What the outside checks of `vmprobe ba-run` and `ba-poseset` share: the
tally of checks, the address-space limit of damaged runs, byte-flipped
copies of a good file and the damaged-file runs themselves."""
import resource
import subprocess

import numpy as np


class Checks:
    """Prints each check as it is made; `result()` is the exit status."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)

    def result(self):
        if self.failures:
            print("%d failures" % len(self.failures))
            return 1
        return 0


def address_limit(sanitizer):
    """A preexec_fn capping the address space at 4 GiB (none under a
    sanitizer, whose shadow memory needs more)."""
    def limit():
        if not sanitizer:
            resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    return limit


def byte_flips(good, seed, count=12):
    """COUNT copies of GOOD with three random bits flipped in each."""
    rng = np.random.default_rng(seed)
    cases = []
    for k in range(count):
        b = bytearray(good)
        for _ in range(3):
            b[int(rng.integers(0, len(b)))] ^= 1 << int(rng.integers(0, 8))
        cases.append(("byte flips %d" % k, bytes(b)))
    return cases


def check_damaged(check, path, cases, command, preexec_fn=None):
    """Writes each (name, content) case to PATH and runs COMMAND (which
    names PATH): a damaged file exits 2 with "error: line"; a byte-flipped
    one ("byte flips ..." cases) any of 0, 1 and 2; neither hangs."""
    for name, content in cases:
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        try:
            r = subprocess.run(command, capture_output=True, text=True, timeout=300, preexec_fn=preexec_fn)
        except subprocess.TimeoutExpired:
            check(False, name + ": hang")
            continue
        if name.startswith("byte flips"):
            check(r.returncode in (0, 1, 2), "%s: exit %d" % (name, r.returncode))
        else:
            check(r.returncode == 2 and r.stderr.startswith("error: line"),
                  "%s: exit %d %s" % (name, r.returncode, r.stderr.strip()))
