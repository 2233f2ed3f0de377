#!/usr/bin/env python3
"""Outside check of `vmprobe crash-upload` (the crash-report upload task)
against TLS servers on 127.0.0.1 started here, with a self-signed
"localhost" certificate made by openssl and trusted through
"appNetworkCaFile". The dumps are fresh ones, left by `vmprobe crash
--fault segv` in a temporary folder of the check's own.

- A fresh dump: one POST to "/crashReporter.php" with the Host line of
  "appCrashReportHostLine" (without it: the address's host and port), the
  parts "VeldmarkDmp" (the dump's bytes, under a name ending ".dmp" of at
  most 259 characters without quotes, slashes or line ends), "Note" (the
  UTF-8 note cut to 799 bytes at a whole character) and "Version"
  ("667.1.0.3.4658 VM", or the fields of a renamed dump's name), read back
  by Python's multipart parser; no question, the dump deleted.
- A reply without "FILEUPLOADED" (and one with it but status 500): the
  save question, then the dump deleted (No) or kept (Yes: the save dialog
  of a program without windows cancels).
- A certificate the settings do not trust and a plain "http" address: no
  request, the question.
- A dump whose module list lacks the program: no request, the question.
- 12 damaged dumps: the probe never crashes, sends nothing and asks.
Usage: check_crash_upload.py VMPROBE WORK_DIR --sanitize=LIST
(exit 77: a sanitizer tree, where the crash handler leaves no dump, or no
openssl command)
"""
import email.parser
import email.policy
import os
import re
import shutil
import struct
import subprocess
import sys

from tls_check_support import Server, localhost_tls, reply

probe, work = sys.argv[1], sys.argv[2]
sanitize = sys.argv[3].partition("=")[2] if len(sys.argv) > 3 else ""
if sanitize:
    print(f"skipped: a sanitizer build ({sanitize}) handles the faults itself and leaves no dump")
    sys.exit(77)
openssl = shutil.which("openssl")
if not openssl:
    print("skipped: no openssl command")
    sys.exit(77)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
E_FAIL, E_UNEXPECTED = 0x80004005, 0x8000FFFF
VERSION = b"667.1.0.3.4658 VM"
CAPTION = "Veldmark Mini Dump"


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


tls, cert = localhost_tls(openssl, work)

# One fresh dump of the probe, copied for every case.
crash_tmp = os.path.join(work, "crash-tmp")
os.makedirs(crash_tmp)
env = {k: v for k, v in os.environ.items() if k != "VELDMARK_TEMP_DIR"}
env["TMPDIR"] = crash_tmp
crashed = subprocess.run([probe, "crash", "--fault", "segv"], env=env, capture_output=True, timeout=120)
left = os.listdir(crash_tmp)
if not check(crashed.returncode == 3 and len(left) == 1 and left[0].endswith("667_1_0_3_4658_VM.dmp"),
             f"vmprobe crash left one dump (exit {crashed.returncode}, files {left})"):
    sys.exit(1)
FRESH_NAME = left[0]
with open(os.path.join(crash_tmp, FRESH_NAME), "rb") as f:
    FRESH = f.read()


def place(case, data, name=FRESH_NAME):
    folder = os.path.join(work, case)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def run(dump, note, answer, port=None, settings=(), ca=True):
    args = [probe, "crash-upload", dump, "--note", note, "--answer", answer]
    if port is not None:
        args += ["--set", "appCrashReportUrl=https://localhost:%d" % port]
    if ca:
        args += ["--set", "appNetworkCaFile=" + cert]
    for setting in settings:
        args += ["--set", setting]
    proc = subprocess.run(args, capture_output=True, timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    messages = [line[len("message "):] for line in lines if line.startswith("message ")]
    results = [line for line in lines if line.startswith("result ")]
    result = int(results[-1].split()[1], 16) if results else None
    return proc.returncode, messages, result, out + proc.stderr.decode("utf-8", "replace")[-400:]


def parts_of(record):
    m = re.search(rb"boundary=(-{27}[0-9]{20})", record["head"])
    if not m:
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: multipart/form-data; boundary=" + m.group(1) + b"\r\n\r\n" + record["body"])
    if not message.is_multipart():
        return None
    return [(p.get_param("name", header="content-disposition"), p.get_payload(decode=True))
            for p in message.iter_parts()]


def asked(messages):
    return len(messages) == 1 and messages[0].startswith(CAPTION + " | ") and "save it" in messages[0]


# A note longer than the dialog's result holds: two-byte characters across
# the 799-byte limit.
NOTE = "Zoë , zoe@example.com , " + "é" * 500
NOTE_SENT = NOTE.encode("utf-8")[:799].decode("utf-8", "ignore").encode("utf-8")
assert len(NOTE_SENT) <= 799 and len(NOTE_SENT) >= 797

# A fresh dump: the form in order, the dump deleted.
server = Server(tls, reply(b"OK FILEUPLOADED"))
dump = place("uploaded", FRESH)
code, messages, result, out = run(dump, NOTE, "no", server.port, ["appCrashReportHostLine=reports.veldmark.test"])
requests = server.requests()
check(code == 0 and result == 0, "a fresh dump: result 0 (%s)" % out)
check(len(requests) == 1, "a fresh dump: one request, got %d" % len(requests))
check(messages == [], "a fresh dump: no question: %r" % messages)
check(not os.path.exists(dump), "a fresh dump: deleted after the upload")
if requests:
    head, body = requests[0]["head"], requests[0]["body"]
    check(head.startswith(b"POST /crashReporter.php HTTP/1.1\r\n"), "the service's path: %r" % head[:80])
    check(b"\r\nHost: reports.veldmark.test\r\n" in head + b"\r\n", "the setting's Host line: %r" % head)
    parts = parts_of(requests[0])
    names = [name for name, _ in parts] if parts else None
    check(names == ["VeldmarkDmp", "Note", "Version"], "the three parts in order: %r" % (names,))
    if names == ["VeldmarkDmp", "Note", "Version"]:
        check(parts[0][1] == FRESH, "VeldmarkDmp holds the dump's bytes (%d of %d)" % (len(parts[0][1]), len(FRESH)))
        check(parts[1][1] == NOTE_SENT, "Note is the UTF-8 note cut to 799 bytes: %d bytes" % len(parts[1][1]))
        check(parts[2][1] == VERSION, "Version: %r" % parts[2][1])
    # The file part's head as sent: the name as it stands between quotes.
    m = re.search(rb'\r\nContent-Disposition: form-data; name="VeldmarkDmp"; filename="([^"\r\n]*)"\r\n', body)
    if check(m, "the file part's head: %r" % body[:300]):
        name = m.group(1)
        check(name.endswith(b".dmp") and 4 < len(name) <= 259, "the file name: %r" % name)
        check(not re.search(rb'["/\\\r\n]', name) and all(0x20 < c < 0x7F for c in name),
              "the file name has no quotes, slashes or line ends: %r" % name)
server.close()

# The Host line's default, and the version fields of a renamed dump.
server = Server(tls, reply(b"FILEUPLOADED"))
dump = place("default-host", FRESH, "VeldmarkCrash_1_2-3_4_5_6_7_XY.dmp")
code, messages, result, out = run(dump, "short", "no", server.port)
requests = server.requests()
check(result == 0 and len(requests) == 1, "the default Host line: uploaded (%s)" % out)
if requests:
    check(b"\r\nHost: localhost:%d\r\n" % server.port in requests[0]["head"] + b"\r\n",
          "the default Host line is the address's: %r" % requests[0]["head"])
    parts = parts_of(requests[0])
    check(parts is not None and ("Version", b"3.4.5.6.7 XY") in parts and ("Note", b"short") in parts,
          "the version of the dump's name and the note: %r" % ([(n, v[:40]) for n, v in parts] if parts else None,))
server.close()

# Refused uploads: the question, then deleted (No) or kept (Yes).
for what, served in [("a reply without FILEUPLOADED", reply(b"ERROR: not stored")),
                     ("FILEUPLOADED with status 500", reply(b"FILEUPLOADED", 500))]:
    for answer in ("no", "yes"):
        server = Server(tls, served)
        dump = place("refused-" + answer, FRESH)
        code, messages, result, out = run(dump, "n", answer, server.port)
        check(code == 0 and len(server.requests()) == 1, f"{what}, {answer}: one request ({out})")
        check(asked(messages), f"{what}, {answer}: the save question: {messages!r}")
        check(result is not None and result >= 0x80000000, f"{what}, {answer}: a failure ({out})")
        check(os.path.exists(dump) == (answer == "yes"),
              f"{what}, {answer}: the dump {'kept' if answer == 'yes' else 'deleted'}")
        server.close()

# No request over an untrusted certificate or plain HTTP.
server = Server(tls, reply(b"FILEUPLOADED"))
dump = place("untrusted", FRESH)
code, messages, result, out = run(dump, "n", "yes", server.port, ca=False)
check(server.requests() == [], "an untrusted certificate: no request")
check(asked(messages) and result is not None and result >= 0x80000000 and os.path.exists(dump),
      "an untrusted certificate: the question, a failure, the dump kept (%s)" % out)
dump = place("plain-http", FRESH)
seen = len(server.records)
code, messages, result, out = run(dump, "n", "yes", settings=["appCrashReportUrl=http://localhost:%d" % server.port])
check(len(server.records) == seen, "a plain http address: no connection (%r)" % server.records)
check(asked(messages) and result is not None and result >= 0x80000000 and os.path.exists(dump),
      "a plain http address: the question, a failure, the dump kept (%s)" % out)
server.close()

# Another program's dump: the probe's module renamed in place.
program = os.path.realpath(probe).encode("utf-16-le")
other = FRESH.replace(program, program[:-2] + "X".encode("utf-16-le"))
check(other != FRESH, "the probe's name is in its dump's module list")
server = Server(tls, reply(b"FILEUPLOADED"))
dump = place("other-program", other)
code, messages, result, out = run(dump, "n", "yes", server.port)
check(server.records == [], "another program's dump: no request (%r)" % server.records)
check(code == 0 and asked(messages) and result == E_FAIL and os.path.exists(dump),
      "another program's dump: the question, E_FAIL, the dump kept (%s)" % out)
server.close()


# Damaged dumps: offsets and sizes that point outside the file.
def directory(data):
    count, rva = struct.unpack_from("<II", data, 8)
    return {struct.unpack_from("<I", data, rva + 12 * i)[0]: rva + 12 * i for i in range(count)}


def patched(data, at, value):
    out = bytearray(data)
    struct.pack_into("<I", out, at, value)
    return bytes(out)


entries = directory(FRESH)
modules_rva = struct.unpack_from("<I", FRESH, entries[4] + 8)[0]
module_count = struct.unpack_from("<I", FRESH, modules_rva)[0]
modules_size = struct.unpack_from("<I", FRESH, entries[4] + 4)[0]
every_name = bytearray(FRESH)
for i in range(module_count):
    struct.pack_into("<I", every_name, modules_rva + 4 + 108 * i + 20, 0xFFFFFFF0)
damaged = [
    ("empty", b""),
    ("the header only", FRESH[:32]),
    ("signature", patched(FRESH, 0, 0x504D444E)),
    ("format version", patched(FRESH, 4, 0xA794)),
    ("stream count", patched(FRESH, 8, 0xFFFFFFFF)),
    ("directory offset", patched(FRESH, 12, 0xFFFFFFF0)),
    ("module list offset", patched(FRESH, entries[4] + 8, len(FRESH) + 16)),
    ("module list size", patched(FRESH, entries[4] + 4, 0xFFFFFFF0)),
    ("module count", patched(FRESH, modules_rva, 0x7FFFFFFF)),
    ("module name offsets", bytes(every_name)),
    ("exception stream offset", patched(FRESH, entries[6] + 8, 0xFFFFFF00)),
    ("cut inside the module list", FRESH[:modules_rva + modules_size - 1]),
]
assert len(damaged) == 12
server = Server(tls, reply(b"FILEUPLOADED"))
for what, data in damaged:
    dump = place("damaged", data)
    code, messages, result, out = run(dump, "n", "no", server.port)
    check(code == 0 and result is not None and result >= 0x80000000,
          f"damaged dump ({what}): exit 0 with a failure ({code}: {out})")
    check(asked(messages), f"damaged dump ({what}): the question: {messages!r}")
check(server.records == [], "damaged dumps: no request (%r)" % server.records)
server.close()

# Bad usage.
dump = place("usage", FRESH)
for args in ([], [dump], [dump, "--note", "n"], [dump, "--note", "n", "--answer", "maybe"],
             ["--note", "n", "--answer", "no"], [dump, dump, "--note", "n", "--answer", "no"],
             [dump, "--note", "n", "--answer", "no", "--set", "novalue"]):
    code = subprocess.run([probe, "crash-upload"] + args, capture_output=True, timeout=60).returncode
    check(code == 2, f"crash-upload {args[1:]!r}: exit {code}, wanted 2")
check(os.path.exists(dump), "bad usage leaves the dump")

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all crash-upload checks passed")
