"""What the outside checks of project documents share: the tally of
failures, the runs of vmprobe, and the XML escaping and id digits the
document elements are formatted with."""
import subprocess


class DocumentChecks:
    """The checks made against one vmprobe; failures are gathered, not
    raised, so one run reports every difference."""

    def __init__(self, probe, timeout):
        self.probe, self.timeout = probe, timeout
        self.failures = []

    def run(self, args, must_pass=True, hung_output=None):
        # The timeout only turns a hang into a failure; it is not a speed test.
        try:
            done = subprocess.run([self.probe] + args, capture_output=True, timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.failures.append(f"{args[:2]}: hung")
            return None, hung_output
        if done.returncode < 0:
            self.failures.append(f"{args[:2]}: killed by signal {-done.returncode}")
        elif must_pass and done.returncode != 0:
            self.failures.append(f"{args[:2]}: exit {done.returncode}: {done.stderr[-300:]!r}")
        return done.returncode, done.stdout.decode("utf-8")

    def expect(self, what, got, wanted):
        if got != wanted:
            self.failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def escape(text):
    out = []
    for ch in text:
        if ch == "&":
            out.append("&amp;")
        elif ch == "<":
            out.append("&lt;")
        elif ch == ">":
            out.append("&gt;")
        elif ch == '"':
            out.append("&quot;")
        elif ord(ch) < 32:
            out.append("&#%d;" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def digits(braced):
    return braced.strip("{}").replace("-", "")
