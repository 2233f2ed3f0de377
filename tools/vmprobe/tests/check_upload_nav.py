#!/usr/bin/env python3
"""Outside check of the upload dialog's navigation rule: `vmprobe upload-nav`
under configured hosting, relay and sign-in addresses, over the addresses a
browser in the dialog may meet: the configured bases and their pages over
https are allowed; look-alike schemes, hosts that only begin with a
configured one, plain http and user information are refused.

usage: check_upload_nav.py VMPROBE
Exit 0 on success, 1 on a failed check.
"""
import subprocess
import sys

HOST = "models.example"
RELAY = "relay.example"
SETTINGS = {
    "appUploadWebAddress": "https://%s" % HOST,
    "appUploadRelayAddress": "https://%s/" % RELAY,
    "appUploadLoginAddresses": "https://id.example/login.php;https://accounts.example/o/oauth2/;"
                               "https://short.example/login/",
}
ALLOWED = [
    "about:blank",
    "res:///opt/vm/Veldmark/390",
    "https://%s/" % RELAY,
    "https://%s/oauth.php?code=1" % RELAY,
    "https://%s/logout.php" % RELAY,
    "https://%s/login.php?v=2&token=x" % RELAY,
    "https://%s/login" % HOST,
    "https://%s/oauth2/authorize/?client_id=1" % HOST,
    "https://%s/social/login/facebook/" % HOST,
    "https://%s/social/complete/facebook/" % HOST,
    "https://%s/social/login/google-plus/" % HOST,
    "https://%s/social/complete/google-plus/" % HOST,
    "https://id.example/login.php?next=1",
    "https://accounts.example/o/oauth2/auth",
    "https://short.example/login/x",
]
REFUSED = [
    "aboutxyz",
    "about:config",
    "https://%s.attacker.net/login" % HOST,
    "http://%s/login" % HOST,
    "https://%s@evil/" % HOST,
    "https://%s/models/abc" % HOST,
    "https://%s/login/../models/abc" % HOST,
    "http://%s/oauth.php" % RELAY,
    "https://id.example/other",
    "javascript:alert(1)",
]


def main():
    vmprobe = sys.argv[1]
    args = [vmprobe, "upload-nav"]
    for key, value in SETTINGS.items():
        args += ["-set", "%s=%s" % (key, value)]
    addresses = ALLOWED + REFUSED
    r = subprocess.run(args + addresses, capture_output=True, text=True, timeout=60)
    failures = []
    if r.returncode != 0:
        failures.append("upload-nav exited %d: %s" % (r.returncode, r.stderr.strip()))
    lines = r.stdout.splitlines()
    expected = ["allowed " + a for a in ALLOWED] + ["refused " + a for a in REFUSED]
    if len(lines) != len(expected):
        failures.append("%d lines for %d addresses" % (len(lines), len(expected)))
    for got, want in zip(lines, expected):
        if got != want:
            failures.append("got %r, expected %r" % (got, want))
    # Without settings only the blank page and the resources pass.
    r = subprocess.run([vmprobe, "upload-nav", "about:blank", "https://%s/login" % HOST], capture_output=True,
                       text=True, timeout=60)
    if r.stdout.splitlines() != ["allowed about:blank", "refused https://%s/login" % HOST]:
        failures.append("without settings: %r" % r.stdout)
    if subprocess.run([vmprobe, "upload-nav"], capture_output=True, timeout=60).returncode != 2:
        failures.append("no address is not a usage error")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
