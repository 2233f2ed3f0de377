"""The model upload through the window on fountain-P11 aligned by the batch
with a coloured 21 x 21 grid M in four parts (`vmprobe model-doc add-mesh`),
against a TLS stand-in of the hosting service on 127.0.0.1 (a self-signed
certificate trusted through "appNetworkCaFile", set with `vmprobe
settings-store`) and a recording `xdg-open` first on PATH.

The dialog opens on the API-token page (no web engine); a token of the
wrong form stays on it with 8230 and makes no request; a good one opens the
form with the project's name and the description of 11 images; the tags
box keeps 20 tags of at most 47 letters; Upload sends one token check and
one model, and the model's page opens. With "idSimplify" cleared and a
limit below half the estimate the size warning names both sizes and No
sends nothing; with a limit just below the real package the dialog comes
back on the warning with the package's size, and Continue sends a reduced
package under the limit. The token is kept in no file of the settings."""

import os
import re
import shutil
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vmprobe", "tests"))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
openssl = shutil.which("openssl")
if not openssl:
    print("no openssl: skipped")
    sys.exit(vmwin_check.SKIP)
import check_upload as stand_in  # noqa: E402

vmwin = check.args.vmwin
bin_folder = os.path.dirname(os.path.abspath(vmwin))
TOKEN = "0123456789abcdefABCDEF0123456789"
WEB = "https://web.invalid"
LONG_TAG = "l" * 50
TAGS = ["t%02d" % i for i in range(1, 21)]
TAGS.insert(4, LONG_TAG)
TAG_TEXT = "".join(tag + (", " if i % 2 else " ") for i, tag in enumerate(TAGS)).strip(" ,")
DESCRIPTION = re.compile(r"^Created in Veldmark by Orvanta from 11 images( in .+)?\.$")


def grid_obj(n=21):
    lines = []
    for j in range(n):
        for i in range(n):
            lines.append("v %.9g %.9g %.9g %d %d %d\n" % (i * 0.1, j * 0.1, 0.02 * ((i * 7 + j * 3) % 5),
                                                          (i * 12) % 256, (j * 12) % 256, 128))
    for j in range(n - 1):
        for i in range(n - 1):
            a = j * n + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + n + 1, a, a + n + 1, a + n))
    return "".join(lines)


def program_folder():
    """The build's programs beside a help folder holding the upload's page."""
    folder = check.path("program")
    os.makedirs(folder)
    for entry in os.listdir(bin_folder):
        if entry != "help":
            os.symlink(os.path.join(bin_folder, entry), os.path.join(folder, entry))
    page = os.path.join(folder, "help", "tools", "sketchfabexport.htm")
    os.makedirs(os.path.dirname(page))
    with open(page, "w") as f:
        f.write("<html><body><h1>Sketchfab export</h1></body></html>")
    return folder + "/"


def certificate():
    key, cert = check.path("key.pem"), check.path("cert.pem")
    made = subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                          capture_output=True)
    if made.returncode != 0:
        print("FAIL: openssl made no certificate")
        sys.exit(1)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    return tls, cert


def recording_opener():
    folder = check.path("bin")
    os.makedirs(folder)
    opened = check.path("opened.txt")
    with open(os.path.join(folder, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(os.path.join(folder, "xdg-open"), 0o755)
    return folder, opened


def point_settings(settings, port, cert):
    result = check.run([check.vmprobe, "settings-store", "--set", "appUploadApiEndpoint=127.0.0.1:%d" % port,
                        "appUploadWebAddress=" + WEB, "appNetworkCaFile=" + cert], XDG_CONFIG_HOME=settings)
    check.expect(result.returncode == 0, "vmprobe settings-store (got %d: %s)" % (result.returncode, result.stderr))


def run_window(settings, script, what, limit=None):
    command = [vmwin, "--settings-dir", settings, "--gl-samples", "0"]
    if limit is not None:
        command += ["--upload-size-limit", str(limit)]
    try:
        result = check.run(command + ["-c", script], timeout=600, PATH=opener_bin + os.pathsep + os.environ["PATH"],
                           VELDMARK_PROGRAM_DIR=program, TMPDIR=check.path("tmp"))
    except subprocess.TimeoutExpired:
        check.expect(False, "%s: vmwin did not end in time" % what)
        return False
    check.expect(result.returncode == 0, "%s runs (got %d: %s)" % (what, result.returncode, result.stderr.strip()))
    return result.returncode == 0


def dialog_of(name):
    """The upload window's node of a dump, or None."""
    for window in (check.load_json(name) or {}).get("windows", []):
        for node in vmwin_check.walk(window):
            if node.get("objectName") == "UploadDialog":
                return node
    return None


def element(dialog, name):
    return vmwin_check.find([dialog], name) if dialog else None


def help_location(name):
    for window in (check.load_json(name) or {}).get("windows", []):
        for node in vmwin_check.walk(window):
            if "HelpView" in node and node.get("visible"):
                return node["HelpView"].get("location")
    return None


def fields(record):
    return dict((f[0], f[2]) for f in (stand_in.fields_of(record) or []))


def token_in_files(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            try:
                with open(os.path.join(root, name), "rb") as f:
                    if TOKEN.encode() in f.read():
                        return os.path.join(root, name)
            except OSError:
                pass
    return None


images = check.fountain_images()
if not check.batch_align(images, "p.vmproj"):
    check.finish()
with open(check.path("grid.obj"), "w") as f:
    f.write(grid_obj())
check.vmprobe_output("model-doc", "add-mesh", check.path("p.vmproj"), "--obj", check.path("grid.obj"), "--parts", "4",
                     "--name", "M", "--colours")
os.makedirs(check.path("tmp"))
program = program_folder()
tls, cert = certificate()
opener_bin, opened = recording_opener()
S = check.path("S")
os.makedirs(S)

# The whole way: a token of the wrong form, the right one, the form, Upload.
service = stand_in.Service(tls, stand_in.standard())
point_settings(S, service.port, cert)
script = ("open p.vmproj; layout 6; view 2 help; select-model M; press 32797; dump u0.json; type @idToken abc; "
          "click @idYes; dump u1.json; key @idToken ctrl+A; type @idToken %s; click @idYes; dump u2.json; "
          "type @idTags \"%s\"; key @idTags Tab; click @idYes; wait-idle; dump u3.json" % (TOKEN, TAG_TEXT))
ran = run_window(S, script, "the upload")
requests = service.requests()
service.close()
u0, u1, u2 = dialog_of("u0.json"), dialog_of("u1.json"), dialog_of("u2.json")
check.expect(u0 is not None and u0.get("state") == 4, "u0: the token page (got %r)" % (u0 and u0.get("state")))
remember = element(u0, "idRemember")
check.expect(remember is not None and (remember["checked"] is True and remember["enabled"]
                                       or remember["checked"] is False and not remember["enabled"]),
             "u0: Remember ticked, or unticked and disabled without a keyring (got %r)" % remember)
check.expect(u1 is not None and u1.get("state") == 4 and u1.get("errorMessageId") == 8230,
             "u1: a malformed token stays on its page with 8230 (got %r)" %
             ((u1 and (u1.get("state"), u1.get("errorMessageId"))),))
check.expect(u2 is not None and u2.get("state") == 3, "u2: the form (got %r)" % (u2 and u2.get("state")))
title, description = element(u2, "idTitle"), element(u2, "idDescription")
check.expect(title is not None and title["text"] == "P", "u2: the title is the project's (got %r)" %
             (title and title["text"]))
check.expect(description is not None and DESCRIPTION.match(description["text"]) is not None,
             "u2: the description of 11 images (got %r)" % (description and description["text"]))
for name in ("idSimplify", "idOpenAfterUpload"):
    box = element(u2, name)
    check.expect(box is not None and box["checked"] is True, "u2: %s ticked" % name)
check.expect(u2 is not None and element(u2, "idPassword") is None, "u2: no password box for a free account")
estimate = u2.get("estimatedSize", 0) if u2 else 0

gets = [r for r in requests if r["method"] == "GET"]
posts = [r for r in requests if r["method"] == "POST"]
check.expect(len(gets) == 1 and gets[0]["path"] == "/v3/me?token=" + TOKEN,
             "one token check, for the good token only (got %r)" % [r["path"] for r in gets])
check.expect(len(posts) == 1 and posts[0]["path"] == "/v2/models", "one model sent (got %d)" % len(posts))
if posts:
    sent = fields(posts[0])
    check.expect(sent.get("name") == b"P", "the model's name (got %r)" % sent.get("name"))
    check.expect(DESCRIPTION.match((sent.get("description") or b"").decode()) is not None,
                 "the description sent (got %r)" % sent.get("description"))
    tags = (sent.get("tags") or b"").decode().split()
    check.expect(len(tags) == 21 and tags[-1] == "Veldmark" and LONG_TAG[:47] in tags and
                 all(len(t) <= 47 for t in tags) and tags[:4] == TAGS[:4],
                 "20 tags, the long one cut to 47, and Veldmark (got %r)" % tags)
pages = open(opened).read().splitlines() if os.path.exists(opened) else []
check.expect(pages == [WEB + "/models/abc123_-Z"], "the model's page opened (got %r)" % pages)
check.expect(help_location("u3.json") == "tools/sketchfabexport.htm",
             "the help view shows the upload's page (got %r)" % help_location("u3.json"))
check.expect(token_in_files(S) is None, "no file of the settings holds the token (%s)" % token_in_files(S))

# "idSimplify" cleared and a limit below half the estimate: the warning
# names the estimate and the limit; No closes without sending.
if ran and estimate > 0:
    limit = estimate // 2 - 1
    service = stand_in.Service(tls, stand_in.standard())
    point_settings(S, service.port, cert)
    script = ("open p.vmproj; select-model M; press 32797; key @idToken ctrl+A; type @idToken %s; click @idYes; "
              "click @idSimplify; click @idYes; dump w1.json; click @idNo; wait-idle; dump w2.json" % TOKEN)
    run_window(S, script, "the size warning", limit)
    requests = service.requests()
    service.close()
    w1 = dialog_of("w1.json")
    text = element(w1, "idText")
    mb = "%.2f MB" % (estimate / 1048576.0)
    check.expect(w1 is not None and w1.get("state") == 2 and text is not None and mb in text["text"] and
                 ("%.2f MB" % (limit / 1048576.0)) in text["text"],
                 "w1: the warning names the estimate %s and the limit (got %r)" % (mb, text and text["text"]))
    check.expect(dialog_of("w2.json") is None, "No closes the dialog")
    check.expect(not [r for r in requests if r["method"] == "POST"], "No sends nothing")

# A limit just below the real package: the dialog comes back on the warning
# with the package's size ("idSimplify" stays cleared), and Continue sends a
# reduced package under the limit.
prepared = None
service = stand_in.Service(tls, stand_in.standard())
with open(check.path("token.txt"), "w") as f:
    f.write(TOKEN + "\n")
out = check.run([check.vmprobe, "upload", check.path("p.vmproj"), "--model", "M", "--endpoint",
                 "127.0.0.1:%d" % service.port, "--web", WEB, "--ca", cert, "--api-token-file",
                 check.path("token.txt"), "--prepare", "--size-limit", "1"], timeout=300, TMPDIR=check.path("tmp"),
                PATH=opener_bin + os.pathsep + os.environ["PATH"])
service.close()
m = re.search(r"^package (\d+)$", out.stdout, re.M)
check.expect(m is not None, "vmprobe upload --prepare prints the package's size (got %r)" % out.stdout[-300:])
if m and ran:
    package = int(m.group(1))
    limit = package - 1
    service = stand_in.Service(tls, stand_in.standard())
    point_settings(S, service.port, cert)
    script = ("open p.vmproj; select-model M; press 32797; key @idToken ctrl+A; type @idToken %s; click @idYes; "
              "dump r1.json; click @idYes; wait-idle; dump r2.json; click @idYes; wait-idle; dump r3.json" % TOKEN)
    run_window(S, script, "the reopened warning", limit)
    requests = service.requests()
    service.close()
    r1, r2 = dialog_of("r1.json"), dialog_of("r2.json")
    simplify = element(r1, "idSimplify")
    check.expect(simplify is not None and simplify["checked"] is False, "r1: idSimplify starts cleared (stored)")
    text = element(r2, "idText")
    mb = "%.2f MB" % (package / 1048576.0)
    check.expect(r2 is not None and r2.get("state") == 2 and r2.get("packageSize") == package and text is not None
                 and mb in text["text"], "r2: the warning again with the package's %s (got %r)" %
                 (mb, text and text["text"]))
    posts = [r for r in requests if r["method"] == "POST"]
    sent = fields(posts[0]).get("modelFile") if posts else None
    check.expect(len(posts) == 1 and sent is not None and len(sent) <= limit,
                 "Continue sends one reduced package under the limit (got %r)" %
                 (([len(fields(p).get("modelFile") or b"") for p in posts], limit),))
check.expect(token_in_files(S) is None, "no file of the settings holds the token afterwards")

check.finish()
