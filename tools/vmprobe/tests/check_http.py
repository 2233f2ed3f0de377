#!/usr/bin/env python3
"""Outside check of `vmprobe http` (the program's HTTP and TLS client)
against servers on 127.0.0.1 started here.

- POST: the request head byte for byte (a boundary of 27 "-" and 20 digits,
  another per client), Content-Length equal to the body, one closing
  delimiter, and the four parts (short, 1500-character and UTF-8 fields, a
  70 kB file) read back by Python's multipart parser.
- Replies framed by a lower-case length, by chunks with an extension and by
  an HTML reply's close; a 3 MiB download exact; 404 with its body (and
  refused by --checked); two length lines (E_NOTIMPL), "gzip, chunked"
  (E_INVALIDARG), a bad chunk end (E_UNEXPECTED); a field name with CR LF
  (E_INVALIDARG, no request sent); endless headers failing.
- `dsta-key` against an independent reading of the key's rule ("Hi"/"Ok",
  a long text, Cyrillic and accented texts).
- TLS (a self-signed "localhost" certificate made by openssl): a trusted
  server answering, an untrusted certificate and a name mismatch
  ("127.0.0.1") refused at connect, a server asking for a client
  certificate refused (none offered), a silent server failing within 8 s of a
  2 s time-out.
Usage: check_http.py VMPROBE WORK_DIR (exit 77: no openssl command)
"""
import email.parser
import email.policy
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
E_INVALIDARG, E_FAIL, E_UNEXPECTED, E_NOTIMPL = 0x80070057, 0x80004005, 0x8000FFFF, 0x80004001


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Server:
    """Accepts connections on 127.0.0.1 one after another; `handler(conn,
    record)` answers each; `record` keeps what the client sent."""

    def __init__(self, handler, tls=None):
        self.handler, self.tls = handler, tls
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.records = []
        self.stop = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            record = {"data": b""}
            self.records.append(record)
            threading.Thread(target=self.serve, args=(conn, record), daemon=True).start()

    def serve(self, conn, record):
        try:
            conn.settimeout(10)
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            self.handler(conn, record)
        except (OSError, ssl.SSLError) as error:
            record["error"] = str(error)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def read_request(conn, record):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            record["data"] = data
            return data, b""
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
    length = int(m.group(1)) if m else 0
    while len(body) < length:
        piece = conn.recv(65536)
        if not piece:
            break
        body += piece
    record["data"] = data[: len(head) + 4] + body
    record["head"], record["body"] = head + b"\r\n\r\n", body
    return head, body


def answer(reply):
    def handler(conn, record):
        read_request(conn, record)
        conn.sendall(reply)
    return handler


def run(args, timeout=60):
    start = time.monotonic()
    proc = subprocess.run([probe] + args, capture_output=True, timeout=timeout)
    elapsed = time.monotonic() - start
    out = proc.stdout.decode("utf-8", "replace")
    lines = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return proc.returncode, lines, out, elapsed


def result_of(lines):
    return int(lines.get("result", "0x0"), 16)


# ---------------------------------------------------------------------------
# POST: head, body and parts.

payload = bytes((i * 31 + 7) % 256 for i in range(70 * 1024))
file_path = os.path.join(work, "payload.bin")
with open(file_path, "wb") as f:
    f.write(payload)
long_value = "".join(chr(ord("a") + i % 26) for i in range(1500))
wide_value = "Grüße, Привет €"

server = Server(answer(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))
boundaries = []
for attempt in range(2):
    code, lines, out, _ = run(["http", "post", "http://127.0.0.1:%d/upload/report" % server.port,
                               "--host-line", "reports.example:8080",
                               "--field", "short=v1", "--field", "long=" + long_value,
                               "--wide-field", "wide=" + wide_value,
                               "--file", "dump=crash.dmp=" + file_path])
    check(code == 0 and result_of(lines) == 0, "post exits 0 with result 0 (%s)" % out[:200])
    check(lines.get("status") == "200" and lines.get("content-length") == "2" and lines.get("body") == "6f6b",
          "post reads its reply: " + out[:200])
    record = server.records[-1]
    head, body = record.get("head", b""), record.get("body", b"")
    m = re.search(rb"boundary=(-{27}[0-9]{20})\r\n", head)
    check(m is not None, "boundary of 27 dashes and 20 digits: %r" % head[-120:])
    if not m:
        continue
    boundary = m.group(1)
    boundaries.append(boundary)
    expected_head = (b"POST /upload/report HTTP/1.1\r\nHost: reports.example:8080\r\nAccept: */*\r\n"
                     b"Accept-Charset: utf-8\r\nUser-Agent: Veldmark Engine\r\nContent-Length: %d\r\n"
                     b"Content-Type: multipart/form-data; charset=utf-8; boundary=%s\r\n\r\n" % (len(body), boundary))
    check(head == expected_head, "request head byte for byte: %r" % head)
    check(body.count(b"--" + boundary + b"--") == 1 and body.endswith(b"\r\n--" + boundary + b"--\r\n"),
          "one closing delimiter at the end")
    check(body.startswith(b"--" + boundary + b"\r\n") and body.count(b"\r\n--" + boundary + b"\r\n") == 3,
          "parts separated by plain delimiters")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: multipart/form-data; boundary=" + boundary + b"\r\n\r\n" + body)
    parts = list(message.iter_parts()) if message.is_multipart() else []
    check(len(parts) == 4, "four parts read back, got %d" % len(parts))
    if len(parts) == 4:
        names = [p.get_param("name", header="content-disposition") for p in parts]
        check(names == ["short", "long", "wide", "dump"], "part names %r" % names)
        check(parts[0].get_payload(decode=True) == b"v1", "short field")
        check(parts[1].get_payload(decode=True) == long_value.encode(), "1500-character field")
        check(parts[2].get_payload(decode=True) == wide_value.encode("utf-8"), "UTF-8 field")
        check(parts[3].get_filename() == "crash.dmp" and parts[3].get_payload(decode=True) == payload,
              "70 kB file part")
check(len(boundaries) == 2 and boundaries[0] != boundaries[1], "each client draws its own boundary")

# A field name with CR LF: refused before anything is sent.
count = len(server.records)
code, lines, out, _ = run(["http", "post", "http://127.0.0.1:%d/x" % server.port,
                           "--field", "a\r\nX-Injected: 1=v"])
check(code == 1 and result_of(lines) == E_INVALIDARG, "CR LF in a field name: E_INVALIDARG (%s)" % out)
time.sleep(0.3)
check(len(server.records) == count + 1 and server.records[-1]["data"] == b"",
      "no request sent for the refused name")
server.close()

# ---------------------------------------------------------------------------
# Reply framing.

big = bytes((i * 131 + i // 7) % 256 for i in range(3 * 1024 * 1024))
cases = [
    ("lower-case length", "get", b"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", 0, "200", b"hello"),
    ("chunks with an extension", "get",
     b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 0, "200",
     b"hello world"),
    ("html to the close", "post", b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>\r\n<p>x</p>", 0, "200",
     b"<html>\r\n<p>x</p>"),
    ("404 with its body", "post", b"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found!", 0, "404",
     b"not found!"),
    ("two length lines", "get", b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok",
     E_NOTIMPL, None, None),
    ("gzip, chunked", "post", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
     E_INVALIDARG, None, None),
    ("bad chunk end", "get", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n",
     E_UNEXPECTED, None, None),
]
for what, verb, reply, result, status, body in cases:
    server = Server(answer(reply))
    code, lines, out, _ = run(["http", verb, "http://127.0.0.1:%d/r" % server.port, "--timeout", "5000"])
    check(result_of(lines) == result and code == (0 if result == 0 else 1), "%s: result (%s)" % (what, out))
    if status:
        check(lines.get("status") == status and lines.get("body") == body.hex(), "%s: status and body" % what)
    server.close()

server = Server(answer(b"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found!"))
code, lines, out, _ = run(["http", "post", "http://127.0.0.1:%d/r" % server.port, "--checked"])
check(code == 1 and result_of(lines) == E_UNEXPECTED, "404 refused by the checked read (%s)" % out)
server.close()

server = Server(answer(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(big) + big))
download = os.path.join(work, "download.bin")
code, lines, out, _ = run(["http", "get", "http://127.0.0.1:%d/big" % server.port, "--out", download])
check(code == 0 and lines.get("content-length") == str(len(big)), "3 MiB download: " + out)
check(os.path.exists(download) and open(download, "rb").read() == big, "3 MiB download exact")
check(server.records and server.records[0]["data"] == b"GET /big HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % server.port,
      "GET head byte for byte")
server.close()


def endless(conn, record):
    read_request(conn, record)
    conn.sendall(b"HTTP/1.1 200 OK\r\n")
    line = b"X-Endless: " + b"e" * 200 + b"\r\n"
    try:
        for _ in range(200000):
            conn.sendall(line * 64)
    except OSError:
        record["client_gave_up"] = True


server = Server(endless)
code, lines, out, _ = run(["http", "get", "http://127.0.0.1:%d/" % server.port])
check(code == 1 and result_of(lines) == E_UNEXPECTED, "endless headers fail (%s)" % out)
server.close()

# ---------------------------------------------------------------------------
# The key of a remembered "Don't show again" answer, read independently:
# the first n bytes of each text's UTF-16 memory, one counter over both.


def dsta_key(text, caption):
    sums, factors, counter = [0, 0, 0, 0], [12963745, 7655, 123235, 111927641], 0
    for s in (text, caption):
        memory = s.encode("utf-16-le")
        for k in range(len(s.encode("utf-16-le")) // 2):
            v = memory[k] ^ counter
            counter += 1
            for j in range(4):
                sums[j] = (sums[j] + (((v * factors[j]) & 0xFFFFFFFF) ^ v)) & 0xFFFFFFFF
    return "DSTA-" + "".join(x.to_bytes(4, "little").hex() for x in sums) + "-" + caption


for text, caption in [("Hi", "Ok"), ("Are you sure you want to reset " * 12 + "the panel?", "Reset Panel Settings"),
                      ("Удалить выбранные изображения?", "Подтверждение"), ("Êtes-vous sûr ? Ça va", "Réglages")]:
    proc = subprocess.run([probe, "dsta-key", text, caption], capture_output=True)
    got = proc.stdout.decode("utf-8").strip()
    check(proc.returncode == 0 and got == dsta_key(text, caption), "dsta-key %r %r: %s" % (text[:20], caption, got))
check(subprocess.run([probe, "dsta-key", "only"], capture_output=True).returncode == 2, "dsta-key bad usage exits 2")

# ---------------------------------------------------------------------------
# TLS.

openssl = shutil.which("openssl")
if not openssl:
    print("skipped: no openssl command")
    sys.exit(77 if not failures else 1)
key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
made = subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                       "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                      capture_output=True)
check(made.returncode == 0, "openssl made the certificate: " + made.stderr.decode()[-300:])
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
server = Server(answer(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure"), tls)
code, lines, out, _ = run(["http", "get", "https://localhost:%d/s" % server.port, "--ca", cert])
check(code == 0 and lines.get("connect") == "0x00000000" and lines.get("body") == b"secure".hex(),
      "trusted localhost answers over TLS: " + out)
code, lines, out, _ = run(["http", "post", "https://localhost:%d/s" % server.port, "--ca", cert, "--field", "a=b"])
check(code == 0 and lines.get("body") == b"secure".hex(), "POST over TLS: " + out)
code, lines, out, _ = run(["http", "get", "https://localhost:%d/s" % server.port])
check(code == 1 and int(lines.get("connect", "0x0"), 16) == 0x800B0109 and "status" not in lines,
      "untrusted certificate refused at connect: " + out)
code, lines, out, _ = run(["http", "get", "https://127.0.0.1:%d/s" % server.port, "--ca", cert])
check(code == 1 and int(lines.get("connect", "0x0"), 16) == 0x800B010F and "status" not in lines,
      "name mismatch refused at connect: " + out)
server.close()

# An HTML reply ended by the server's close-notify: the body so far.
def html_close_notify(conn, record):
    read_request(conn, record)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>secure</p>\r\nend")
    conn.unwrap()


server = Server(html_close_notify, tls)
code, lines, out, _ = run(["http", "get", "https://localhost:%d/h" % server.port, "--ca", cert])
check(code == 0 and lines.get("body") == b"<p>secure</p>\r\nend".hex(), "TLS close-notify ends an HTML body: " + out)
server.close()

# A server that asks for a client certificate: none is offered and the
# connect fails.
asking = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
asking.load_cert_chain(cert, key)
asking.load_verify_locations(cert)
asking.verify_mode = ssl.CERT_OPTIONAL
server = Server(answer(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), asking)
code, lines, out, _ = run(["http", "get", "https://localhost:%d/s" % server.port, "--ca", cert])
check(code == 1 and lines.get("connect") == "0x80004005" and "status" not in lines,
      "a server asking for a client certificate fails the connect: " + out)
server.close()


def silent(conn, record):
    time.sleep(12)


silent_sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
silent_sock.bind(("127.0.0.1", 0))
silent_sock.listen(4)  # accepted by the kernel, never answered
code, lines, out, elapsed = run(["http", "get", "https://localhost:%d/" % silent_sock.getsockname()[1],
                                 "--ca", cert, "--timeout", "2000"])
check(code == 1 and int(lines.get("connect", "0x0"), 16) >= 0x80000000, "silent TLS server fails: " + out)
check(elapsed < 8, "silent TLS server fails within 8 s of a 2 s time-out (%.1f s)" % elapsed)
silent_sock.close()

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all http checks passed")
