"""A crash in vmwin's own code: `fault segv` ends the run with exit code 3
through the program's crash handler, which leaves one interactive dump in the
settings folder's temp folder, readable by the user alone. The next start
offers it in the crash description dialog, whose loop carries the steps:
Cancel, then No to the save question, deletes it. Another dump sent to a TLS
stand-in on 127.0.0.1 (a self-signed "localhost" certificate trusted through
"appNetworkCaFile") arrives as one POST of the dump's bytes, the note and the
version, and is deleted; one answered 500 asks to save it, and a cancelled
Save dialog keeps it for the next start, whose dialog shows the stored name
and address."""

import glob
import json
import os
import shutil
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vmprobe", "tests"))
import vmwin_check  # noqa: E402
from tls_check_support import Server, localhost_tls, reply  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin

result = check.run([vmwin, "--settings-dir", "S", "-c", "fault segv"])
check.expect(result.returncode == 3, "the fault ends the run with 3 (got %d: %s)" % (result.returncode, result.stderr))
dumps = glob.glob(os.path.join(check.path("S"), "temp", "VeldmarkCrash*.dmp"))
check.expect(len(dumps) == 1, "one dump in the temp folder (got %r)" % dumps)
if dumps:
    mode = stat.S_IMODE(os.stat(dumps[0]).st_mode)
    check.expect(mode == 0o600, "the dump is the user's alone (mode %o)" % mode)
    with open(dumps[0], "rb") as f:
        check.expect(f.read(4) == b"MDMP", "the dump starts with the minidump signature")

# The next start: the dialog over the frame runs the steps; No deletes the dump.
result = check.run([vmwin, "--settings-dir", "S", "-c",
                    "dump c0.json; type @crashName Ann; answer 7; click @crashCancel; wait-idle; messages m.json"])
check.expect(result.returncode == 0, "the offering run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
if result.returncode == 0:
    with open(check.path("c0.json")) as f:
        windows = json.load(f)["windows"]
    dialogs = [w for w in windows if w["objectName"] == "UploadCrashDialog"]
    check.expect(len(dialogs) == 1 and dialogs[0]["text"] == "Crash Description",
                 "one crash description dialog (got %r)" % [w["objectName"] for w in windows])
    if dialogs:
        limit = vmwin_check.find(dialogs, "crashLimit")
        check.expect(limit is not None and limit["text"] == "(Max. 200 characters)",
                     "the limit note (got %r)" % (limit and limit["text"]))
        for name in ("crashName", "crashEmail", "crashComment", "crashSend", "crashCancel"):
            check.expect(vmwin_check.find(dialogs, name) is not None, "the dialog holds %s" % name)
    with open(check.path("m.json")) as f:
        messages = json.load(f)
    check.expect("Veldmark Mini Dump" in json.dumps(messages), "the save question was asked (got %r)" % messages)
left = glob.glob(os.path.join(check.path("S"), "temp", "VeldmarkCrash*.dmp"))
check.expect(left == [], "No deleted the dump (left %r)" % left)

# Sent: the stand-in gets the dump, the note with all 200 characters of the
# comment and the version; the dump goes.
openssl = shutil.which("openssl")
if openssl:
    tls, cert = localhost_tls(openssl, check.work)
    server = Server(tls, reply(b"FILEUPLOADED"))
    result = check.run([vmwin, "--settings-dir", "S", "-c", "fault segv"])
    dumps = glob.glob(os.path.join(check.path("S"), "temp", "VeldmarkCrash*.dmp"))
    check.expect(result.returncode == 3 and len(dumps) == 1, "a second crash left one dump (got %r)" % dumps)
    sent = b""
    if dumps:
        with open(dumps[0], "rb") as f:
            sent = f.read()
    script = ("set appCrashReportUrl https://localhost:%d; set appNetworkCaFile %s; type @crashName Ann; "
              "type @crashEmail a@b.c; type @crashComment \"%s\"; click @crashSend; wait-idle"
              % (server.port, cert, "x" * 201))
    result = check.run([vmwin, "--settings-dir", "S", "-c", script])
    server.close()
    check.expect(result.returncode == 0, "the sending run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
    records = server.records
    check.expect(len(records) == 1 and records[0] is not None,
                 "one request reached the stand-in (got %d)" % len(records))
    if records and records[0]:
        head, body = records[0]["head"], records[0]["body"]
        check.expect(head.startswith(b"POST /crashReporter.php "), "a POST to /crashReporter.php")
        check.expect(b'name="VeldmarkDmp"' in body and len(sent) > 0 and sent in body, "the dump's bytes were sent")
        note = b"Ann , a@b.c , " + b"x" * 200
        check.expect(b"\r\n\r\n" + note + b"\r\n" in body, "the note holds the fields and 200 characters")
        check.expect(b"\r\n\r\n667.1.0.3.4658 VM\r\n" in body, "the version text was sent")
    left = glob.glob(os.path.join(check.path("S"), "temp", "VeldmarkCrash*.dmp"))
    check.expect(left == [], "the sent dump is deleted (left %r)" % left)

    # A stand-in answering 500: the save question from the processing
    # thread, Yes, the Save dialog cancelled: the dump stays. At the next
    # start the dialog shows the stored name and address; Cancel and No
    # delete it.
    server = Server(tls, reply(b"FILEUPLOADED", 500))
    result = check.run([vmwin, "--settings-dir", "S", "-c", "fault segv"])
    check.expect(result.returncode == 3, "a third crash (got %d)" % result.returncode)
    script = ("set appCrashReportUrl https://localhost:%d; set appNetworkCaFile %s; answer 6; files cancel; "
              "click @crashSend; wait-idle; messages m2.json" % (server.port, cert))
    result = check.run([vmwin, "--settings-dir", "S", "-c", script])
    server.close()
    check.expect(result.returncode == 0, "the failing run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        with open(check.path("m2.json")) as f:
            check.expect("Veldmark Mini Dump" in json.dumps(json.load(f)), "the failed upload asked to save the dump")
    kept = glob.glob(os.path.join(check.path("S"), "temp", "VeldmarkCrash*.dmp"))
    check.expect(len(kept) == 1, "the cancelled Save dialog keeps the dump (got %r)" % kept)
    result = check.run([vmwin, "--settings-dir", "S", "-c", "dump c1.json; answer 7; click @crashCancel; wait-idle"])
    check.expect(result.returncode == 0, "the declining run exits 0 (got %d: %s)" % (result.returncode, result.stderr))
    if result.returncode == 0:
        with open(check.path("c1.json")) as f:
            windows = [w for w in json.load(f)["windows"] if w["objectName"] == "UploadCrashDialog"]
        name = vmwin_check.find(windows, "crashName") if windows else None
        email = vmwin_check.find(windows, "crashEmail") if windows else None
        check.expect(name is not None and name["text"] == "Ann" and email is not None and email["text"] == "a@b.c",
                     "the name and address were stored (got %r, %r)" % (name and name["text"], email and email["text"]))
    left = glob.glob(os.path.join(check.path("S"), "temp", "VeldmarkCrash*.dmp"))
    check.expect(left == [], "Cancel and No delete the kept dump (left %r)" % left)

# A word the step does not know is refused before the window starts.
result = check.run([vmwin, "--settings-dir", "S2", "-c", "fault abort"])
check.expect(result.returncode == 2 and "usage: fault segv" in result.stderr,
             "'fault abort' is refused (got %d: %s)" % (result.returncode, result.stderr))

check.finish()
