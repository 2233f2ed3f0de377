#!/usr/bin/env python3
"""Outside check of the model upload: `vmprobe upload` against a loopback
HTTPS stand-in of the hosting service (a self-signed certificate for
127.0.0.1 made by openssl, trusted through --ca), with a recording stub of
the desktop opener on PATH, over a project with a coloured 21 x 21 grid
model "M" in four parts (`vmprobe model-doc add-mesh`), a smooth 61 x 61
grid "B" in one part for the fit to 70 % of the package size, and a textured
model "T" (`vmprobe model-doc add --pages`).

usage: check_upload.py VMPROBE WORKDIR
Exit 0 on success, 1 on a failed check, 77 when openssl or numpy is missing.
"""
import email.parser
import email.policy
import io
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import zipfile

try:
    import numpy as np
except ImportError:
    print("numpy missing: skipped")
    sys.exit(77)

N = 21
TOKEN = "0123456789abcdefABCDEF0123456789"
failures = []
LEFT_OVER = {".zip", ".tmp", ".obj", ".mtl", ".jpg", ".jpeg", ".png", ".tif", ".tiff"}


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def grid():
    pos, col, tri = [], [], []
    for j in range(N):
        for i in range(N):
            pos.append((i * 0.1, j * 0.1, 0.05 * ((i * 7 + j * 3) % 5)))
            col.append((i * 12 % 256, j * 12 % 256, (i + j) * 5 % 256))
    for j in range(N - 1):
        for i in range(N - 1):
            a = j * N + i
            tri.append((a, a + 1, a + N + 1))
            tri.append((a, a + N + 1, a + N))
    return np.array(pos), np.array(col, dtype=float), np.array(tri)


def smooth_grid(n=61):
    """A gently curved n x n sheet with colour ramps: unlike the small grid
    it has no part seams, so its package shrinks with its triangle count."""
    lines = []
    for j in range(n):
        for i in range(n):
            x, y = i / (n - 1), j / (n - 1)
            z = 0.2 * np.sin(3 * x) * np.cos(2 * y)
            lines.append("v %.17g %.17g %.17g %d %d %d\n" % (x, y, z, int(255 * x), int(255 * y), 128))
    for j in range(n - 1):
        for i in range(n - 1):
            a = j * n + i + 1
            lines.append("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + n + 1, a, a + n + 1, a + n))
    return "".join(lines), 2 * (n - 1) * (n - 1)


def check_fit(probe, tls, run):
    """`--fit` with the limit at 70 % of the package of "B": a simplified
    model "Fit (Sketchfab) 2" or "... 3" with fewer triangles is uploaded,
    in a package under the limit, and no other model."""
    text, triangles = smooth_grid()
    with open("smooth.obj", "w") as f:
        f.write(text)
    r = subprocess.run([probe, "model-doc", "add-mesh", "p.vmproj", "--obj", "smooth.obj", "--parts", "1", "--name",
                        "B", "--colours"], capture_output=True, text=True)
    check(r.returncode == 0, "smooth grid added: %s %s" % (r.stdout, r.stderr))
    if r.returncode != 0:
        return
    service = Service(tls, standard())
    result, errors, out, pages = run(service, ["--prepare", "--size-limit", "1000"], model="B")
    service.close()
    m = re.search(r"^package (\d+)$", out, re.M)
    check(m is not None and result != 0, "smooth grid: package size printed, over the limit: %s" % out)
    if not m:
        return
    limit = int(m.group(1)) * 7 // 10
    service = Service(tls, standard())
    result, errors, out, pages = run(service, ["--fit", "--title", "Fit", "--size-limit", str(limit)], model="B")
    reqs = service.requests()
    service.close()
    models = re.findall(r"^model (.*) triangles (\d+)$", out, re.M)
    fitted = [(n, int(t)) for n, t in models if re.fullmatch(r"Fit \(Sketchfab\) [23]", n)]
    check(result == 0 and len(fitted) == 1 and fitted[0][1] < triangles,
          "fit at 70 %%: one smaller model uploaded: %s" % out)
    check(("B", triangles) in [(n, int(t)) for n, t in models], "fit at 70 %%: the source model stays: %s" % out)
    post = [q for q in reqs if q["method"] == "POST"]
    fields = fields_of(post[0]) if post else None
    package = dict((f[0], f[2]) for f in fields).get("modelFile") if fields else None
    check(package is not None and len(package) < limit, "fit at 70 %%: the package sent is under the limit")
    if package is not None:
        try:
            obj = zipfile.ZipFile(io.BytesIO(package)).read("model.obj").decode()
            sent = sum(1 for line in obj.splitlines() if line.startswith("f "))
            check(fitted and sent == fitted[0][1], "fit at 70 %%: the package holds the fitted model's %s triangles, "
                  "not %d" % (fitted[0][1] if fitted else "?", sent))
        except (zipfile.BadZipFile, KeyError):
            check(False, "fit at 70 %: the package is a ZIP with model.obj")


def rigid_rms(a, b):
    ca, cb = a.mean(0), b.mean(0)
    u, _, vt = np.linalg.svd((a - ca).T @ (b - cb))
    d = np.sign(np.linalg.det(u @ vt))
    r = u @ np.diag([1, 1, d]) @ vt
    return float(np.sqrt((((a - ca) @ r - (b - cb)) ** 2).sum(1).mean()))


class Service:
    """A TLS stand-in on 127.0.0.1: one request per connection, answered by
    `answer(method, path, head, body)` (None: read until the client gives
    up and close without a reply)."""

    def __init__(self, tls, answer):
        self.tls, self.answer = tls, answer
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.records, self.lock, self.stop = [], threading.Lock(), False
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
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            conn.settimeout(60)
            conn = self.tls.wrap_socket(conn, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(65536)
                if not piece:
                    return
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
            length = int(m.group(1)) if m else 0
            while len(body) < length:
                piece = conn.recv(1 << 20)
                if not piece:
                    break
                body += piece
            method, path = head.split(b" ")[0].decode(), head.split(b" ")[1].decode()
            with self.lock:
                self.records.append({"method": method, "path": path, "head": head, "body": body})
            out = self.answer(method, path, head, body)
            if out is None:
                while conn.recv(65536):
                    pass
                return
            conn.sendall(out)
        except (OSError, ssl.SSLError, IndexError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def requests(self):
        with self.lock:
            return list(self.records)

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def reply(body, status=200):
    if isinstance(body, str):
        body = body.encode()
    return b"HTTP/1.1 %d X\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (status, len(body), body)


def standard(me=(200, '{"username": "u"}'), post=(201, '{"uid":"abc123_-Z"}'), account=None):
    def answer(method, path, head, body):
        if path.startswith("/v3/me"):
            return reply(me[1], me[0])
        if path == "/v2/users/me":
            return reply(account[1], account[0]) if account else reply("{}", 404)
        if path == "/v2/models":
            return None if post is None else reply(post[1], post[0])
        return reply("", 404)
    return answer


def fields_of(record):
    m = re.search(rb"boundary=([^\r\n;]+)", record["head"])
    if not m:
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: multipart/form-data; boundary=" + m.group(1) + b"\r\n\r\n" + record["body"])
    if not message.is_multipart():
        return None
    return [(p.get_param("name", header="content-disposition"), p.get_param("filename", header="content-disposition"),
             p.get_payload(decode=True)) for p in message.iter_parts()]


def jpeg_size(data):
    """(width, height) from a JPEG's first frame header, or None."""
    if data[:2] != b"\xff\xd8":
        return None
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            return None
        marker = data[pos + 1]
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(data[pos + 5:pos + 7], "big")
            width = int.from_bytes(data[pos + 7:pos + 9], "big")
            return width, height
        pos += 2 + length
    return None


def check_textured(probe, tls, run):
    """A textured model of two triangles on page 0 of PAGES pages of 8 x 8
    (`model-doc add`): the package holds one OBJ and one JPEG texture with
    every page as a tile (a side of ceil(sqrt(PAGES)) tiles, not rounded up to
    a power of two, at most 8192), faces with texture coordinates in page 0's
    tile and no vertex colours."""
    pages_count, side = 5, 8
    r = subprocess.run([probe, "model-doc", "add", "p.vmproj", "--name", "T", "--pages", str(pages_count), "--images",
                        "1", "--complete"], capture_output=True, text=True)
    check(r.returncode == 0, "textured model added: %s %s" % (r.stdout, r.stderr))
    if r.returncode != 0:
        return
    service = Service(tls, standard())
    result, errors, out, pages = run(service, [], model="T")
    reqs = service.requests()
    service.close()
    check(result == 0, "textured upload: result 0: %s" % out)
    post = [q for q in reqs if q["method"] == "POST"]
    fields = fields_of(post[0]) if post else None
    values = {f[0]: f for f in fields} if fields else {}
    check(values.get("name", (None, None, b""))[2] == b"T", "textured upload named after its model")
    if "modelFile" not in values:
        check(False, "textured upload sent a package")
        return
    try:
        z = zipfile.ZipFile(io.BytesIO(values["modelFile"][2]))
    except zipfile.BadZipFile:
        check(False, "the textured package is a ZIP")
        return
    names = z.namelist()
    images = [n for n in names if os.path.splitext(n)[1].lower() in LEFT_OVER - {".zip", ".tmp", ".obj", ".mtl"}]
    check(sorted(n for n in names if n not in images) == ["model.mtl", "model.obj"], "model files: %r" % names)
    check(len(images) == 1 and images[0].endswith(".jpg") and "tex" in images[0], "one JPEG texture: %r" % names)
    if len(images) != 1 or "model.obj" not in names:
        return
    texture = z.read(images[0])
    columns = 1
    while columns * columns < pages_count:
        columns += 1
    size = jpeg_size(texture)
    check(size == (columns * side, columns * side) and max(size) <= 8192,
          "the texture holds %d x %d tiles of %d pixels: %r" % (columns, columns, side, size))
    mtl = z.read("model.mtl").decode() if "model.mtl" in names else ""
    check(re.search(r"^map_Kd\s+%s\s*$" % re.escape(images[0]), mtl, re.M) is not None,
          "the material names the texture: %r" % mtl)
    v, vt, faces = [], [], []
    for line in z.read("model.obj").decode().splitlines():
        w = line.split()
        if w and w[0] == "v":
            v.append([float(x) for x in w[1:]])
        elif w and w[0] == "vt":
            vt.append([float(x) for x in w[1:3]])
        elif w and w[0] == "f":
            faces.append([c.split("/") for c in w[1:]])
    check(len(faces) == 2 and len(v) == 6, "two triangles on six vertices: %d %d" % (len(faces), len(v)))
    check(all(len(p) == 3 for p in v), "no vertex colours on a textured model")
    # The stored corners (x - 1, -1, 0), (x + 1, -1, 0), (x, 1, 0) turned a
    # quarter about X: the model's z becomes y and its y becomes -z.
    check(all(abs(p[1]) < 1e-9 for p in v) and sorted(round(p[2], 9) for p in v) == [-1, -1, 1, 1, 1, 1],
          "the turned corners: %r" % v)
    uv_ok = all(len(c) > 1 and c[1] for f in faces for c in f)
    check(uv_ok, "every corner has texture coordinates")
    if uv_ok and vt:
        used = np.array([vt[int(c[1]) - 1] for f in faces for c in f])
        # Page 0 is the top-left tile; v counts from the bottom.
        check(((used[:, 0] >= -1e-6) & (used[:, 0] <= 1.0 / columns + 1e-6) & (used[:, 1] >= 1 - 1.0 / columns - 1e-6) &
               (used[:, 1] <= 1 + 1e-6)).all(), "coordinates in page 0's tile: %r" % used.tolist())
    try:
        from PIL import Image
    except ImportError:
        print("PIL missing: texture pixels not compared")
        return
    image = np.asarray(Image.open(io.BytesIO(texture)).convert("RGB"), dtype=float)
    # Page p is red 16 p throughout (JPEG keeps a flat channel's mean).
    for p in range(pages_count):
        tx, ty = p % columns, p // columns
        tile = image[ty * side:(ty + 1) * side, tx * side:(tx + 1) * side]
        check(abs(tile[:, :, 0].mean() - 16 * p) < 8, "tile %d holds page %d: red %.1f" % (p, p, tile[:, :, 0].mean()))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    openssl = shutil.which("openssl")
    if not openssl:
        print("skipped: no openssl command")
        return 77
    if not os.path.exists(probe):
        print("missing", probe, ": skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    made = subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                           "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                          capture_output=True)
    if made.returncode != 0:
        print("FAIL: openssl made no certificate")
        return 1
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)

    # The desktop opener's stub records what it was asked to open (the
    # probe's output pipe stays open until the stub has written).
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir)
    opened = os.path.join(work, "opened.txt")
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""), TMPDIR=tmp)

    pos, col, tri = grid()
    with open("grid.obj", "w") as f:
        for p, c in zip(pos, col):
            f.write("v %.17g %.17g %.17g %d %d %d\n" % (p[0], p[1], p[2], c[0], c[1], c[2]))
        for t in tri:
            f.write("f %d %d %d\n" % (t[0] + 1, t[1] + 1, t[2] + 1))
    r = subprocess.run([probe, "project-file", "create", "p.vmproj", "--component", "4:20:1"], capture_output=True,
                       text=True)
    if r.returncode != 0:
        print(r.stdout, r.stderr)
        return 1
    r = subprocess.run([probe, "model-doc", "add-mesh", "p.vmproj", "--obj", "grid.obj", "--parts", "4", "--name",
                        "M", "--colours"], capture_output=True, text=True)
    if r.returncode != 0:
        print("FAIL: add-mesh", r.stdout, r.stderr)
        return 1
    with open("token.txt", "w") as f:
        f.write(TOKEN + "\n")
    web = "https://web.invalid"

    def run(service, extra, token=TOKEN, port=None, timeout=120, model="M"):
        args = [probe, "upload", "p.vmproj", "--model", model, "--endpoint",
                "127.0.0.1:%d" % (port if port else service.port), "--web", web, "--ca", cert]
        if token is not None:
            with open("token.txt", "w") as f:
                f.write(token + "\n")
            args += ["--api-token-file", "token.txt"]
        if os.path.exists(opened):
            os.remove(opened)
        proc = subprocess.run(args + extra, capture_output=True, timeout=timeout, env=env)
        out = proc.stdout.decode("utf-8", "replace")
        results = re.findall(r"^result 0x([0-9A-F]{8})$", out, re.M)
        left = [os.path.join(r, n) for r, _, names in os.walk(tmp) for n in names
                if os.path.splitext(n)[1].lower() in LEFT_OVER]
        check(not left, "no package, model or image file left in the temporary folder: %r" % left)
        check(TOKEN not in out and TOKEN not in proc.stderr.decode("utf-8", "replace"), "the token is not printed")
        errors = re.findall(r"^error 0x([0-9A-F]{8}) (.*)$", out, re.M)
        pages = open(opened).read().splitlines() if os.path.exists(opened) else []
        return (int(results[-1], 16) if results else None), errors, out, pages

    # The full form.
    title = "T" * 47 + "\U0001F600" + "rest"
    old_boundary = "-" * 27 + "7d" + "1" * 10
    description = "line one\r\n--" + old_boundary + "\r\nContent-Disposition: form-data; name=\"private\"\r\n\r\n1"
    password = "p" * 70
    service = Service(tls, standard())
    result, errors, out, pages = run(service, ["--title", title, "--description", description, "--tags", "a,b;c",
                                               "--private", password, "--publish", "--open-after"])
    reqs = service.requests()
    service.close()
    check(result == 0, "full form: result 0: %s" % out)
    check([(q["method"], q["path"]) for q in reqs] == [("GET", "/v3/me?token=" + TOKEN), ("POST", "/v2/models")],
          "full form: the token check and the POST: %r" % [(q["method"], q["path"]) for q in reqs])
    post = [q for q in reqs if q["method"] == "POST"]
    if post:
        check(b"\r\nexpect:" not in post[0]["head"].lower(), "no Expect line")
        fields = fields_of(post[0])
        names = [f[0] for f in fields] if fields else None
        check(names == ["token", "modelFile", "name", "description", "tags", "isPublished", "private", "password",
                        "source"], "nine fields in order: %r" % names)
        if fields and len(fields) == 9:
            values = {f[0]: f for f in fields}
            check(values["token"][2] == TOKEN.encode(), "token field")
            check(values["name"][2] == ("T" * 47).encode(), "title cut before the pair: %r" % values["name"][2])
            check(values["description"][2] == description.encode(), "description byte for byte")
            check(values["tags"][2] == b"a b c Veldmark", "tags: %r" % values["tags"][2])
            check(values["password"][2] == password[:64].encode(), "password cut to 64")
            check(values["private"][2] == b"1" or values["private"][2] == b"true", "private: %r" % values["private"][2])
            fname = values["modelFile"][1] or ""
            check(re.fullmatch(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\.zip", fname),
                  "package name: %r" % fname)
            try:
                z = zipfile.ZipFile(io.BytesIO(values["modelFile"][2]))
                objs = [n for n in z.namelist() if n.endswith(".obj")]
                check(len(objs) == 1, "one OBJ: %r" % z.namelist())
                v, fcount = [], 0
                for line in z.read(objs[0]).decode().splitlines():
                    w = line.split()
                    if w and w[0] == "v":
                        v.append([float(x) for x in w[1:]])
                    elif w and w[0] == "f":
                        fcount += 1
                v = np.array(v)
                check(len(v) == N * N and fcount == 2 * (N - 1) ** 2, "441 vertices, 800 triangles: %d %d" %
                      (len(v), fcount))
                if len(v) == N * N:
                    check(v.shape[1] >= 6, "vertex colours written")
                    # Each exported vertex matched to its grid vertex by colour.
                    ours = {tuple(int(round(x)) for x in c): k for k, c in enumerate(col)}
                    key = [tuple(int(round(x * (255 if v[:, 3:6].max() <= 1.0 else 1))) for x in c) for c in v[:, 3:6]]
                    idx = [ours.get(k, -1) for k in key]
                    check(-1 not in idx and len(set(idx)) == N * N, "every grid colour once")
                    if -1 not in idx:
                        check(rigid_rms(pos[idx], v[:, :3]) < 1e-6, "one rigid motion of the grid")
            except zipfile.BadZipFile:
                check(False, "the package is a ZIP")
    check(pages == [web + "/models/abc123_-Z"], "the page opened: %r" % pages)

    # A uid that is no page address opens nothing; the default title.
    service = Service(tls, standard(post=(201, '{"uid":"../evil?x=1"}')))
    result, errors, out, pages = run(service, ["--default-title", "--open-after"])
    reqs = service.requests()
    service.close()
    check(result == 0 and pages == [], "unsafe uid: upload succeeds, nothing opens: %r %s" % (pages, out))
    post = [q for q in reqs if q["method"] == "POST"]
    fields = fields_of(post[0]) if post else None
    if fields:
        values = {f[0]: f[2] for f in fields}
        check(values.get("name") == b"P", "default title P: %r" % values.get("name"))
        check("private" not in values and "password" not in values, "no private fields")

    # Malformed tokens fail without a request; so do checks answered badly.
    for token in ("a" * 31, "a" * 33, "a" * 15 + "&" + "a" * 16):
        service = Service(tls, standard())
        result, errors, out, pages = run(service, [], token=token)
        reqs = service.requests()
        service.close()
        check(result is not None and result != 0 and not reqs, "token %r: fails without a request" % token[:5])
        check(any("Invalid Sketchfab API Token." in e[1] for e in errors), "token: 7110 reported: %s" % out)
    for me in ((401, "{}"), (404, '{"a": 1}'), (200, "<html><body>proxy</body></html>")):
        service = Service(tls, standard(me=me))
        result, errors, out, pages = run(service, [])
        reqs = service.requests()
        service.close()
        check(result != 0 and not [q for q in reqs if q["method"] == "POST"], "check %r: no POST" % (me,))
        check(any("Invalid Sketchfab API Token." in e[1] for e in errors), "check %r: 7110: %s" % (me, out))
    spare = socket.socket()
    spare.bind(("127.0.0.1", 0))
    closed = spare.getsockname()[1]
    spare.close()
    result, errors, out, pages = run(None, [], port=closed)
    check(result != 0 and any("Invalid Sketchfab API Token." in e[1] for e in errors), "closed port: 7110: %s" % out)

    # A login instead of a typed token: the whole access token as bearer,
    # the account's API token checked and sent.
    access = "A" * 35 + "-._~+/" + "b" * 29
    images = [{"url": "x"}] * 3 + [{"url": "https:\\/\\/img.test\\/a.png"}]
    account = json.dumps({"account": "pro", "apiToken": TOKEN, "displayName": "Nia",
                          "avatars": {"images": images}})
    service = Service(tls, standard(account=(200, account)))
    result, errors, out, pages = run(service, ["--login", access, "--expires", "3600"], token=None)
    reqs = service.requests()
    service.close()
    check(result == 0, "login: result 0: %s" % out)
    check([(q["method"], q["path"]) for q in reqs][:2] == [("GET", "/v2/users/me"), ("GET", "/v3/me?token=" + TOKEN)],
          "login: the account query, then the token check: %r" % [(q["method"], q["path"]) for q in reqs])
    if reqs:
        check(("\r\nAuthorization: Bearer %s\r\n" % access).encode() in reqs[0]["head"] + b"\r\n",
              "the bearer line carries the whole token")
    m = re.search(r"^account (\d+) (\S*) (\S*)$", out, re.M)
    check(m is not None and m.group(1) == "1" and m.group(2) == "Nia" and "\\" not in m.group(3),
          "account line: type 1, no backslash: %s" % out)
    post = [q for q in reqs if q["method"] == "POST"]
    fields = fields_of(post[0]) if post else None
    check(fields is not None and fields[0][2] == TOKEN.encode(), "the account's API token is sent")
    check(access not in out, "the access token is not printed")
    for body in ('{"account": "pro", "apiToken": 5', '[1, 2]', '{"avatars": {"images": [{"url": "%s"}]}}' % ("a" * 5000)):
        service = Service(tls, standard(account=(200, body)))
        result, errors, out, pages = run(service, ["--login", access, "--expires", "3600"], token=None)
        service.close()
        check(result is not None and result != 0, "damaged account reply fails without a crash: %s" % out)
    service = Service(tls, standard(account=(200, account)))
    result, errors, out, pages = run(service, ["--login", access, "--expires", "0"], token=None)
    reqs = service.requests()
    service.close()
    check(result != 0 and not reqs, "an ended login without a token sends nothing: %r" % reqs)

    # Error replies of the POST.
    for post, wanted in (((401, '{"detail": "Invalid token."}'), ["Invalid token."]),
                         ((400, '{"detail": {"a": "X1", "b": ["Y2", "Z3"]}}'), ["X1Y2Z3", "Y2Z3X1"]),
                         ((500, '{"detail": 5}'), None)):
        service = Service(tls, standard(post=post))
        result, errors, out, pages = run(service, [])
        service.close()
        check(result != 0, "status %d fails" % post[0])
        texts = [e[1] for e in errors]
        if wanted:
            check(any(t in wanted for t in texts), "status %d: %r in %r" % (post[0], wanted, texts))
        else:
            check(any("status code: 500" in t for t in texts), "status 500: 7114: %r" % texts)
    for body in ('{"detail": "cut', b"\xff\xfe{{".decode("latin-1"), "\x01\x02 random"):
        service = Service(tls, standard(post=(400, body)))
        result, errors, out, pages = run(service, [])
        service.close()
        check(result != 0 and errors and all(e[1] for e in errors), "damaged body fails with a message: %s" % out)

    # A package over the limit, and the fit loop (the grid's OBJ text packs
    # so well that a package shrinks far less than its triangle count: the
    # limit is set just below the size, which one simplification meets).
    service = Service(tls, standard())
    result, errors, out, pages = run(service, ["--prepare", "--size-limit", "1000"])
    reqs = service.requests()
    service.close()
    m = re.search(r"^package (\d+)$", out, re.M)
    check(m is not None, "package size printed: %s" % out)
    check(result != 0 and not [q for q in reqs if q["method"] == "POST"], "over the limit: no POST")
    check(any("The limit is 0.00 MB" in e[1] for e in errors), "7117 text: %r" % errors)
    if m:
        size = int(m.group(1))
        service = Service(tls, standard())
        result, errors, out, pages = run(service, ["--fit", "--title", "Fit", "--size-limit", str(size - 1)])
        service.close()
        models = re.findall(r"^model (.*) triangles (\d+)$", out, re.M)
        fitted = [(n, int(t)) for n, t in models if re.fullmatch(r"Fit \(Sketchfab\) [23]", n)]
        check(result == 0 and fitted and all(t < 800 for _, t in fitted), "fit: a smaller model uploaded: %s" % out)

    check_fit(probe, tls, run)
    check_textured(probe, tls, run)

    # A service that takes the body and never answers.
    service = Service(tls, standard(post=None))
    result, errors, out, pages = run(service, [], timeout=60)
    service.close()
    check(result != 0 and any("Failed to get a response" in e[1] for e in errors), "no answer: 7116: %s" % out)

    for root, _, files in os.walk(work):
        for name in files:
            path = os.path.join(root, name)
            if name == "token.txt" or root.startswith(bindir):
                continue
            try:
                with open(path, "rb") as f:
                    check(TOKEN.encode() not in f.read(), "token not in %s" % path)
            except OSError:
                pass
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("upload checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
