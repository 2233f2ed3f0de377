#!/usr/bin/env python3
"""Outside check of `vmprobe sensor-query` (the online sensor-database
query) against TLS servers on 127.0.0.1 started here, with a self-signed
"localhost" certificate made by openssl and trusted through
"appNetworkCaFile".

- Two models (one with "é"): one POST to "/tools/securevmservices.php" with
  the service's Host line and the fields "cmd", two "params[models][]" (in
  UTF-8), "params[app]", "params[type]", "vpkt" and "silent" in that order,
  read back by Python's multipart parser; the apply line with the answer's
  values and no notification.
- One of two known: applied, then "Sensor Info Not Found" with "Show Help".
- A negative result, an unreadable answer, an answer inside an enclosing
  element and a status of 500: not applied, "Sensor Info Not Found" (the
  status: "Connection Failed").
- A 255-character name, an unreachable service, an untrusted certificate,
  a plain "http" address and no address at all: "Connection Failed", no
  request.
Usage: check_sensor_query.py VMPROBE WORK_DIR (exit 77: no openssl command)
"""
import email.parser
import email.policy
import os
import re
import shutil
import socket
import subprocess
import sys

from tls_check_support import Server, localhost_tls, reply

probe, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []
E_FAIL, E_UNEXPECTED = 0x80004005, 0x8000FFFF
S_FALSE = 1

CONNECTION_FAILED = ('notification kind=1 title="Connection Failed" text="Couldn\'t connect to the server. '
                     'Please check your Internet connection and try again." button=""')
NOT_FOUND = ('notification kind=1 title="Sensor Info Not Found" text="Sensor info wasn\'t found and will be added '
             'to our database ASAP. This info is helpful, but isn\'t necessary for alignment." button="Show Help"')


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


openssl = shutil.which("openssl")
if not openssl:
    print("skipped: no openssl command")
    sys.exit(77)
tls, cert = localhost_tls(openssl, work)


def run(models, settings=(), port=None, ca=True):
    args = [probe, "sensor-query"]
    if port is not None:
        args += ["--set", "appSensorServiceUrl=https://localhost:%d" % port]
    if ca:
        args += ["--set", "appNetworkCaFile=" + cert]
    for setting in settings:
        args += ["--set", setting]
    proc = subprocess.run(args + list(models), capture_output=True, timeout=120)
    out = proc.stdout.decode("utf-8", "replace")
    lines = out.splitlines()
    applies = [line for line in lines if line.startswith("apply ")]
    notes = [line for line in lines if line.startswith("notification ")]
    results = [line for line in lines if line.startswith("result ")]
    result = int(results[-1].split()[1], 16) if results else None
    return proc.returncode, applies, notes, result, out


def fields_of(record):
    m = re.search(rb"boundary=(-{27}[0-9]{20})", record["head"])
    if not m:
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: multipart/form-data; boundary=" + m.group(1) + b"\r\n\r\n" + record["body"])
    if not message.is_multipart():
        return None
    return [(p.get_param("name", header="content-disposition"), p.get_payload(decode=True))
            for p in message.iter_parts()]


models = ["Canon EOS 5D", "Café Cam é"]
answer = (b"<result>0</result><validInputs>2</validInputs><format>2</format>"
          b"<message>Canon EOS 5D;35.8;23.9|Caf\xc3\xa9 Cam \xc3\xa9;6.2;4.6</message><version>2026.12</version>")

# Both known: the form in order, applied, no notification.
server = Server(tls, reply(answer))
code, applies, notes, result, out = run(models, ["appProductId={0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"],
                                        port=server.port)
requests = server.requests()
check(code == 0 and result == 0, "both known: result 0 (%s)" % out)
check(len(requests) == 1, "both known: one request, got %d" % len(requests))
if requests:
    head = requests[0]["head"]
    check(head.startswith(b"POST /tools/securevmservices.php HTTP/1.1\r\n"), "the service's path: %r" % head[:80])
    check(b"\r\nHost: localhost:%d\r\n" % server.port in head + b"\r\n", "the service's Host line: %r" % head)
    check(b"charset=utf-8" in head, "the form announces UTF-8: %r" % head)
    fields = fields_of(requests[0])
    expected = [("cmd", b"gsd0"), ("params[models][]", models[0].encode("utf-8")),
                ("params[models][]", models[1].encode("utf-8")), ("params[app]", b"1.0.3.4658"),
                ("params[type]", b"full"), ("vpkt", b"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"),
                ("silent", b"true")]
    check(fields == expected, "the six fields in order with two models in UTF-8: %r" % (fields,))
check(applies == ["apply result 0 validInputs 2 format 2 message Canon EOS 5D;35.8;23.9|Café Cam é;6.2;4.6 "
                  "version 2026.12"], "both known: the apply line has the answer's values: %r" % applies)
check(notes == [], "both known: no notification: %r" % notes)
server.close()

# The product identifier's default: the nil GUID.
server = Server(tls, reply(answer))
code, applies, notes, result, out = run(models, port=server.port)
requests = server.requests()
fields = fields_of(requests[0]) if requests else None
check(fields is not None and ("vpkt", b"{00000000-0000-0000-0000-000000000000}") in fields,
      "the product identifier defaults to the nil GUID: %r" % (fields,))
server.close()

# One of two known: applied, then "Sensor Info Not Found" with its button.
server = Server(tls, reply(b"<result>0</result><validInputs>1</validInputs><format>2</format>"
                      b"<message>Canon EOS 5D;35.8;23.9</message><version>7</version>"))
code, applies, notes, result, out = run(models, port=server.port)
check(applies == ["apply result 0 validInputs 1 format 2 message Canon EOS 5D;35.8;23.9 version 7"],
      "one of two known: applied: %r" % applies)
check(notes == [NOT_FOUND], "one of two known: Sensor Info Not Found with Show Help: %r" % notes)
check(result == S_FALSE, "one of two known: result S_FALSE (%s)" % out)
server.close()

# Answers that give nothing to apply.
for what, body, status, note, expected in [
        ("a negative result", b"<result>-2</result><validInputs>2</validInputs><message>x</message>", 200,
         NOT_FOUND, E_FAIL),
        ("an unreadable answer", b"<result>zero</result><validInputs>2</validInputs>", 200, NOT_FOUND, E_FAIL),
        ("text instead of an answer", b"Service temporarily unavailable", 200, NOT_FOUND, E_UNEXPECTED),
        ("an enclosing element", b"<answer><result>0</result><validInputs>2</validInputs></answer>", 200,
         NOT_FOUND, E_FAIL),
        ("a status of 500", answer, 500, CONNECTION_FAILED, E_UNEXPECTED)]:
    server = Server(tls, reply(body, status))
    code, applies, notes, result, out = run(models, port=server.port)
    check(code == 0 and len(server.requests()) == 1, what + ": one request (%s)" % out)
    check(applies == [], what + ": not applied: %r" % applies)
    check(notes == [note], what + ": its notification: %r" % notes)
    check(result == expected, what + ": result 0x%08X (%s)" % (expected, out))
    server.close()

# Failures before any request.
server = Server(tls, reply(answer))
code, applies, notes, result, out = run(["Canon", "m" * 255], port=server.port)
check(applies == [] and notes == [CONNECTION_FAILED] and result == E_FAIL,
      "a 255-character name: Connection Failed, E_FAIL (%s)" % out)
check(server.records == [], "a 255-character name: no connection, no request")
code, applies, notes, result, out = run(["Canon", "m" * 254], port=server.port)
check(result == 0 and len(server.requests()) == 1, "a 254-character name is sent (%s)" % out)
server.close()
server = Server(tls, reply(answer))
code, applies, notes, result, out = run(models, ["appSensorServiceUrl=http://localhost:%d" % server.port])
check(notes == [CONNECTION_FAILED] and result is not None and result >= 0x80000000,
      "a plain http address: Connection Failed (%s)" % out)
check(server.records == [], "a plain http address: no connection")
code, applies, notes, result, out = run(models, port=server.port, ca=False)
check(applies == [] and notes == [CONNECTION_FAILED] and result is not None and result >= 0x80000000,
      "an untrusted certificate: Connection Failed (%s)" % out)
check(server.requests() == [], "an untrusted certificate: no request")
server.close()

closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
closed.bind(("127.0.0.1", 0))
unreachable = closed.getsockname()[1]
closed.close()
code, applies, notes, result, out = run(models, port=unreachable)
check(code == 0 and applies == [] and notes == [CONNECTION_FAILED] and result is not None and result >= 0x80000000,
      "an unreachable service: Connection Failed (%s)" % out)
code, applies, notes, result, out = run(models, ca=False)
check(notes == [CONNECTION_FAILED] and result == E_FAIL, "no service address: Connection Failed, E_FAIL (%s)" % out)

code, _, _, _, out = run([], port=unreachable)
check(code == 2, "no model: bad usage, exit 2 (%s)" % out)
code = subprocess.run([probe, "sensor-query", "--set"], capture_output=True).returncode
check(code == 2, "--set without a value: exit 2")

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all sensor-query checks passed")
