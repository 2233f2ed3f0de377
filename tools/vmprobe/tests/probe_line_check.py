"""What the line-reading probe checks share: running a subcommand on a text
and the refusal contract (exit 2, "error: line L: ..." on standard error)."""

import subprocess


def run(probe, subcommand, text):
    return subprocess.run([probe, subcommand], input=text, capture_output=True, text=True)


def check_refusals(probe, subcommand, bad_inputs, failures):
    """bad_inputs: (what, text, line) with the line the refusal must name."""
    for what, text, line in bad_inputs:
        r = run(probe, subcommand, text + "\n")
        if r.returncode != 2 or not r.stderr.startswith("error: line %d: " % line):
            failures.append("%s: exit %d, stderr %r" % (what, r.returncode, r.stderr))


def finish(failures, success):
    """Prints the first failures, or the success line; the exit status."""
    for f in failures[:40]:
        print(f)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print(success)
    return 0
