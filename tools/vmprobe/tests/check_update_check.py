#!/usr/bin/env python3
"""Outside check of the update check (`vmprobe update-check`, and the
program's post-start schedule through `Veldmark -quit`) against a version
service and a download server on 127.0.0.1 started here, with a CA, signing
certificates and detached CMS signatures made by the openssl command.

- An offer: the version request carries the five fields with today's date
  and the download server in its Host line; 1.0.3.4659 is offered with its
  notes HTML-escaped; Setup.bin is downloaded into a private folder (0700,
  the file 0600), its signature verified, kept as the pending installer,
  and the quit asks the usual questions.
- Refused: another publisher (0x82000004), a tampered file (0x82000003),
  40,000,001 bytes (0x87000000), each file deleted; a name with a path.
- "You have the latest version." for 1.0.3.4658 and "version does not
  exist!"; a declined offer downloads nothing; a declined critical update
  quits with questions and leaves -1.
- `Veldmark -quit` with the settings stored checks once, then not again
  (the next date days ahead), never with -disableOnlineCommunication.
Usage: check_update_check.py VMPROBE VELDMARK WORK_DIR (exit 77: no openssl)
"""
import email.parser
import email.policy
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time

probe, program, work = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
openssl = shutil.which("openssl")
if not openssl:
    print("skipped: no openssl command")
    sys.exit(77)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def ssl_run(*args):
    proc = subprocess.run([openssl] + list(args), capture_output=True, cwd=work)
    if proc.returncode != 0:
        print(proc.stderr.decode()[-500:])
    return proc.returncode == 0


# Certificates: a root, the publisher's signing certificate under it and
# another signer's.
ssl_run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Update Test Root")
for name, cn in (("sign", "Orvanta Software Ltd"), ("other", "Someone Else Ltd")):
    ssl_run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
            "/CN=" + cn)
    ssl_run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            name + ".pem", "-days", "2")
installer = bytes((i * 7919) % 251 for i in range(300000))
with open(os.path.join(work, "Setup.bin"), "wb") as f:
    f.write(installer)


def sign(signer):
    out = os.path.join(work, "sig-%s.p7s" % signer)
    ssl_run("cms", "-sign", "-binary", "-in", "Setup.bin", "-signer", signer + ".pem", "-inkey", signer + ".key",
            "-outform", "DER", "-out", out)
    return open(out, "rb").read()


good_signature, other_signature = sign("sign"), sign("other")


class Server:
    """An HTTP server on 127.0.0.1 answering from `routes` (path -> bytes
    or a callable), keeping every request."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.routes, self.requests, self.stop = {}, [], False
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            conn.settimeout(20)
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(65536)
                if not piece:
                    return
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
            while m and len(body) < int(m.group(1)):
                body += conn.recv(65536)
            line = head.split(b"\r\n")[0].decode()
            method, path = line.split(" ")[:2]
            self.requests.append({"method": method, "path": path, "head": head.decode("latin-1"), "body": body})
            answer = self.routes.get(path, b"")
            if callable(answer):
                answer(conn)
                return
            status = b"200 OK" if path in self.routes else b"404 Not Found"
            conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: %d\r\n\r\n" % len(answer) + answer)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stop = True
        self.sock.close()


service, download = Server(), Server()
registry = os.path.join(work, "config")
env = dict(os.environ, XDG_CONFIG_HOME=registry, TMPDIR=os.path.join(work, "tmp"))
os.makedirs(env["TMPDIR"])
settings = ["--set", "appUpdateServiceUrl=http://127.0.0.1:%d" % service.port,
            "--set", "appUpdateDownloadUrl=http://localhost:%d/" % download.port,
            "--set", "appUpdatePublisher=Orvanta Software",
            "--set", "appUpdateTrustFile=" + os.path.join(work, "ca.pem")]
notes = b"<b>Faster</b> & <script>alert(1)</script>"


def offer(version=b"1.0.3.4659", name=b"Setup.bin", kind=None):
    reply = b"LATEST_VERSION: " + version + b"." + name + b"\n" + (b"UPDATE: %d\n" % kind if kind else b"")
    service.routes = {"/ov.version.php": reply,
                      "/ov.version.featuredNotes.php": b"LATEST_VERSION: " + version + b"\nFEATUREDNOTES: " + notes}


def serve_download(data, signature):
    download.routes = {"/Setup.bin": data, "/Setup.bin.p7s": signature}


def update_check(*args):
    service.requests.clear()
    download.requests.clear()
    proc = subprocess.run([probe, "update-check"] + list(args) + settings, capture_output=True, env=env, timeout=180)
    out = proc.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    return proc.returncode, lines, out


def line_of(lines, prefix):
    return next((l for l in lines if l.startswith(prefix)), None)


def reset_schedule():
    subprocess.run([probe, "settings-store", "--set", "x=y"], env=env, capture_output=True)
    path = os.path.join(registry, "Orvanta", "Veldmark")
    for root, _, files in os.walk(path):
        for f in files:
            if f.startswith("filteringButtonState"):
                os.remove(os.path.join(root, f))


# An accepted offer.
offer()
serve_download(installer, good_signature)
code, lines, out = update_check("--answer", "update")
check(code == 0 and lines[-1] == "result 0x00000000", "accepted offer succeeds: " + out)
check(line_of(lines, "state 0 ") == "state 0 result 0x00000000 kind 1 installer Setup.bin", "query line: " + out)
version_requests = [r for r in service.requests if r["path"] == "/ov.version.php"]
check(len(version_requests) == 1, "one version request")
if version_requests:
    r = version_requests[0]
    check("\r\nHost: localhost:%d" % download.port in r["head"], "the download server on the Host line")
    b = re.search(r"boundary=(\S+)", r["head"]).group(1)
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: multipart/form-data; boundary=" + b.encode() + b"\r\n\r\n" + r["body"])
    fields = [(p.get_param("name", header="content-disposition"), p.get_payload(decode=True).decode())
              for p in message.iter_parts()]
    check(fields == [("appName", "VM"), ("appType", "VM"), ("privateId", "667"), ("appVersion", "1.0.3.4658"),
                     ("date", time.strftime("%Y%m%d"))], "the five fields: %r" % fields)
offer_line = line_of(lines, "message Veldmark Update | ")
check(offer_line is not None and "&lt;script&gt;alert(1)&lt;/script&gt;" in offer_line and "<script>" not in offer_line
      and "&lt;b&gt;Faster&lt;/b&gt; &amp;" in offer_line, "notes escaped in the offer: %s" % offer_line)
check(line_of(lines, "state 2 ") == "state 2 download 0x00000000 verify 0x00000000", "download and verify: " + out)
pending = line_of(lines, "pending-installer ")
check(pending is not None, "an installer is kept")
if pending:
    path = pending.split(" ", 1)[1]
    folder = os.path.dirname(path)
    check(os.path.basename(path) == "Setup.bin" and os.path.dirname(folder) == env["TMPDIR"], "in a run folder")
    check(stat.S_IMODE(os.lstat(folder).st_mode) == 0o700 and stat.S_IMODE(os.lstat(path).st_mode) == 0o600,
          "folder 0700 and file 0600")
    check(open(path, "rb").read() == installer, "the kept installer is the download")
check(line_of(lines, "quit-request ") == "quit-request 1", "the quit asks the usual questions")
check([r["path"] for r in download.requests] == ["/Setup.bin", "/Setup.bin.p7s"], "installer and signature fetched")
check(all("\r\nHost: localhost:%d" % download.port in r["head"] for r in download.requests), "download Host lines")


def refused(data, signature, download_result, verify_result, what):
    serve_download(data, signature)
    code, lines, out = update_check("--answer", "update")
    check(code == 1 and line_of(lines, "state 2 ") == "state 2 download 0x%08X verify 0x%08X" % (
        download_result, verify_result), what + ": " + out)
    check(line_of(lines, "pending-installer") is None and line_of(lines, "quit-request") is None,
          what + ": nothing kept, no quit")
    leftovers = [f for _, _, files in os.walk(env["TMPDIR"]) for f in files]
    return leftovers


before = [f for _, _, files in os.walk(env["TMPDIR"]) for f in files]
check(len(refused(installer, other_signature, 0, 0x82000004, "another publisher")) == len(before),
      "another publisher's file deleted")
tampered = bytearray(installer)
tampered[1000] ^= 1
check(len(refused(bytes(tampered), good_signature, 0, 0x82000003, "a tampered file")) == len(before),
      "a tampered file deleted")


def too_large(conn):
    size = 40000001
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
    chunk = b"\0" * 65536
    sent = 0
    try:
        while sent < size:
            n = min(len(chunk), size - sent)
            conn.sendall(chunk[:n])
            sent += n
    except OSError:
        pass


serve_download(too_large, good_signature)
code, lines, out = update_check("--answer", "update")
check(line_of(lines, "state 2 download 0x87000000") is not None, "40,000,001 bytes refused: " + out)
check(len([f for _, _, files in os.walk(env["TMPDIR"]) for f in files]) == len(before), "the large file deleted")

# A name with a path.
offer(name=b"../../evil.bin")
code, lines, out = update_check("--answer", "update")
check(line_of(lines, "state 0 ") == "state 0 result 0x8000FFFF kind 1 installer ", "a name with a path: " + out)
check(not download.requests, "nothing downloaded for a bad name")

# Up to date, by the command.
for reply in (b"LATEST_VERSION: 1.0.3.4658.Setup.bin\n", b"version does not exist!"):
    service.routes = {"/ov.version.php": reply}
    code, lines, out = update_check("--answer", "close", "--command")
    check(code == 0 and "message Veldmark Auto Update | You have the latest version." in lines,
          "latest version for %r: %s" % (reply, out))
    code, lines, out = update_check("--answer", "close")
    check(code == 0 and line_of(lines, "message") is None, "an automatic check shows nothing: " + out)

# A declined offer downloads nothing; a declined critical update quits with
# questions and leaves -1.
offer()
serve_download(installer, good_signature)
code, lines, out = update_check("--answer", "no")
check(code == 0 and not download.requests and line_of(lines, "quit-request") is None, "declined offer: " + out)
offer(kind=3)
code, lines, out = update_check("--answer", "no")
check(line_of(lines, "message Veldmark Critical Update | ") is not None, "critical offer shown: " + out)
check(line_of(lines, "quit-request ") == "quit-request 1" and "filteringButtonState -1" in lines,
      "declined critical update: " + out)
check(not download.requests, "declined critical update downloads nothing")

# The program's post-start schedule.
store = subprocess.run([probe, "settings-store", "--set"] + [s.split(" ", 1)[0] for s in settings[1::2]],
                       capture_output=True, env=env)
check(store.returncode == 0, "settings stored: " + store.stdout.decode() + store.stderr.decode())
reset_schedule()
offer()
for label, args, expected in (("first start", ["-quit"], 1), ("second start", ["-quit"], 0)):
    service.requests.clear()
    proc = subprocess.run([program] + args, capture_output=True, env=env, timeout=120)
    time.sleep(0.2)
    got = len([r for r in service.requests if r["path"] == "/ov.version.php"])
    check(got == expected, "%s: %d version requests (%s)" % (label, got, proc.stderr.decode()[-300:]))
reset_schedule()
service.requests.clear()
subprocess.run([program, "-disableOnlineCommunication", "-quit"], capture_output=True, env=env, timeout=120)
time.sleep(0.2)
check(not service.requests, "no check with -disableOnlineCommunication")

service.close()
download.close()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all update-check checks passed")
