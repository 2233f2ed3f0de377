"""The map view over a loopback tile service, with five GPS-tagged
photographs (64 x 48 JPEGs, GPS written by exiftool at longitude
-0.6 + 0.3k and latitude -0.3 + 0.15k, k = 0..4) added and saved by the
batch (g.vmproj). A python http.server on 127.0.0.1 answers /Z/X/Y.png
with a 256 x 256 PNG made from (Z, X, Y) in warm colours and logs every
request; every run first sets "mapDefaultProviderHost" and
"mapDefaultProviderPort" to it.

  1. a: the map pane fitted (dump a.json, shot a.png); b: then the cameras
     shown and five wheel notches at the markers' centre on a's screen
     (dump b.json, shot m.png), one tile of b's view answered with 200
     and bytes that are not an image.
  2. a's scale is the power-of-two fit of its client, its offsets the
     client centre, provider "OpenStreet", host "127.0.0.1"; b's scale is
     32 times a's, its offsets as the pointer rule gives; m.png shows five
     blobs of the GPS marker colour within 1 pixel of numpy's s (x, y) +
     offset, and elsewhere (markers, the view-type switch and the broken
     tile masked) the fixture tiles of the zoom the level rule gives,
     sampled at the pixel centres (at most 1 % of pixels beyond 8/255);
     every request came from 127.0.0.1 with a /Z/X/Y.png path; the disk
     cache under b's settings holds in its map-tile files exactly the
     bytes served for each tile it holds, every tile of b's view but the
     broken one, and nothing that was not served.
  3. Wrong input: a fresh settings folder and a server that answers 401
     to every tile: c.json has status 401, a credentials prompt, and
     nothing is cached; vmwin exits 0 within its time limit."""

import http.server
import os
import re
import subprocess
import sys
import threading

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import map_model as model  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)

IMAGES = [(-0.6 + 0.3 * k, -0.3 + 0.15 * k) for k in range(5)]
PANE = "VMView[1]"
WHEEL_NOTCHES = 5
# The GPS marker: the white of bitmap 412 premultiplied (254) and tinted
# with 0x5B14ED.
GPS_COLOUR = numpy.array([254 * 0x5B >> 8, 254 * 0x14 >> 8, 254 * 0xED >> 8])
MARKER_TOLERANCE = 6
MARKER_MASK = 9
SWITCH_MARGIN = 4
PICTURE_TOLERANCE = 8
PICTURE_SHARE = 0.01
NOT_AN_IMAGE = b"this is not a picture of anything\n" * 8
TILE_PATH = re.compile(r"^/(\d+)/(\d+)/(\d+)\.png$")


class TileServer:
    """The loopback tile service: fixture tiles, one broken tile, or 401
    for everything; every request logged with the client's address."""

    def __init__(self):
        self.requests = []
        self.served = {}
        self.broken = None
        self.refuse = False
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with server.lock:
                    server.requests.append((self.client_address[0], self.path))
                match = TILE_PATH.match(self.path)
                if server.refuse or not match:
                    self.send_response(401 if server.refuse else 404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                key = tuple(int(g) for g in match.groups())
                body = NOT_AN_IMAGE if key == server.broken else model.tile_png(*key)
                if key != server.broken:
                    with server.lock:
                        server.served[key] = body
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()


def make_fixture():
    """gps/0000.jpg ... 0004.jpg and g.vmproj; whether both were made."""
    from PIL import Image

    folder = check.path("gps")
    os.makedirs(folder, exist_ok=True)
    for k, (lon, lat) in enumerate(IMAGES):
        name = os.path.join(folder, "%04d.jpg" % k)
        pixels = numpy.zeros((48, 64, 3), numpy.uint8)
        pixels[..., 0] = 40 * k
        pixels[..., 1] = numpy.arange(64)[None, :] * 3
        Image.fromarray(pixels, "RGB").save(name, "JPEG", quality=90)
        result = check.run(["exiftool", "-overwrite_original", "-GPSLatitude=%.6f" % abs(lat),
                            "-GPSLatitudeRef=%s" % ("S" if lat < 0 else "N"), "-GPSLongitude=%.6f" % abs(lon),
                            "-GPSLongitudeRef=%s" % ("W" if lon < 0 else "E"), "-GPSAltitude=100",
                            "-GPSAltitudeRef=0", name])
        check.expect(result.returncode == 0, "exiftool writes the GPS of %s (%s)" % (name, result.stderr.strip()))
        if result.returncode:
            return False
    config = check.path("batch-config")
    os.makedirs(config, exist_ok=True)
    try:
        result = check.run([check.args.veldmark, "-addFolder", "gps", "-save", "g.vmproj", "-quit"], timeout=120,
                           XDG_CONFIG_HOME=config, VELDMARK_TEMP_DIR=check.path("batch-temp"))
    except subprocess.TimeoutExpired:
        check.expect(False, "the batch saves g.vmproj within 120 s")
        return False
    check.expect(result.returncode == 0 and os.path.isfile(check.path("g.vmproj")),
                 "the batch adds the photographs and saves g.vmproj (got %d: %s)" %
                 (result.returncode, result.stderr.strip()[-400:]))
    return result.returncode == 0


def run(settings, script, what):
    prefix = "set mapDefaultProviderHost 127.0.0.1; set mapDefaultProviderPort %d; " % server.port
    return check.vmwin_script_ok(check.path(settings), prefix + script, what, timeout=240)


def map_view(dump):
    """(map view node, pane node) of pane 1: the node with "view2d" and "map"."""
    for window in (dump or {}).get("windows", []):
        for node in vmwin_check.walk(window):
            if node.get("objectName") == PANE:
                view = next((w for w in vmwin_check.walk(node) if "view2d" in w and "map" in w), None)
                return view, node
    return None, None


def view_origin(view, pane):
    """Where the view's client lies in the pane's shot."""
    return view["geometry"][0] - pane["geometry"][0], view["geometry"][1] - pane["geometry"][1]


def state_of(view):
    v = view["view2d"]
    return float(v["scale"]), (float(v["offset"][0]), float(v["offset"][1])), v["client"]


def ribbon_elements(node):
    """Every object of a ribbon dump that names an element id."""
    if isinstance(node, dict):
        if "id" in node and "kind" in node:
            yield node
        for value in node.values():
            yield from ribbon_elements(value)
    elif isinstance(node, list):
        for value in node:
            yield from ribbon_elements(value)


def close(a, b, tolerance=1e-6):
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def marker_blobs(shot):
    """Centres (x, y) of the connected blobs of the GPS marker colour."""
    near = (numpy.abs(shot.astype(int) - GPS_COLOUR) <= MARKER_TOLERANCE).all(axis=2)
    seen = numpy.zeros_like(near)
    blobs = []
    for y0, x0 in zip(*numpy.nonzero(near)):
        if seen[y0, x0]:
            continue
        stack, points = [(y0, x0)], []
        seen[y0, x0] = True
        while stack:
            y, x = stack.pop()
            points.append((x, y))
            for dy, dx in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                ny, nx = y + dy, x + dx
                if 0 <= ny < near.shape[0] and 0 <= nx < near.shape[1] and near[ny, nx] and not seen[ny, nx]:
                    seen[ny, nx] = True
                    stack.append((ny, nx))
        if len(points) >= 9:
            blobs.append(tuple(numpy.mean(points, axis=0)))
    return blobs


def judge_a(view):
    scale, offset, client = state_of(view)
    width, height = client[0], client[1]
    fitted = model.fit_scale(width, height)
    check.expect(scale == fitted, "a's scale is the power-of-two fit %g of %dx%d (got %g)" %
                 (fitted, width, height, scale))
    check.expect(abs(offset[0] - width / 2.0) <= 0.5 and abs(offset[1] - height / 2.0) <= 0.5,
                 "a's offsets are the client centre (got %r for %dx%d)" % (offset, width, height))
    m = view["map"]
    check.expect(m.get("provider") == "OpenStreet" and m.get("host") == "127.0.0.1" and m.get("port") == server.port,
                 "a's provider is OpenStreet at 127.0.0.1:%d (got %r)" % (server.port, m))


def judge_b(view, a_state, pointer):
    scale, offset, _ = state_of(view)
    want_scale, want_offset = a_state[0], a_state[1]
    for _ in range(WHEEL_NOTCHES):
        want_scale, want_offset = model.wheel_double(want_scale, want_offset, pointer)
    check.expect(scale == a_state[0] * 32, "b's scale is 32 times a's (got %g, a %g)" % (scale, a_state[0]))
    check.expect(close(offset[0], want_offset[0]) and close(offset[1], want_offset[1]),
                 "b's offsets follow the pointer rule: %r (got %r)" % (want_offset, offset))
    markers = view["map"].get("markers")
    check.expect(markers == len(IMAGES), "b's overlay drew %d markers (got %r)" % (len(IMAGES), markers))


def judge_m(shot, view, pane, broken):
    scale, offset, client = state_of(view)
    ox, oy = view_origin(view, pane)
    height, width = shot.shape[:2]
    expected = [model.to_screen(scale, offset, model.map_plane(lon, lat)) for lon, lat in IMAGES]
    blobs = [(x - ox, y - oy) for x, y in marker_blobs(shot)]
    check.expect(len(blobs) == len(IMAGES), "m.png shows %d GPS markers (found %d at %r)" %
                 (len(IMAGES), len(blobs), blobs))
    for ex, ey in expected:
        hit = [b for b in blobs if abs(b[0] - ex) <= 1.0 and abs(b[1] - ey) <= 1.0]
        check.expect(len(hit) == 1, "a marker lies within 1 pixel of (%.2f, %.2f) (blobs %r)" % (ex, ey, blobs))

    zoom = model.zoom_of(scale)
    picture, inside = model.render(scale, offset, zoom, client[0], client[1])
    keep = numpy.zeros((height, width), bool)
    keep[oy:oy + client[1], ox:ox + client[0]] = inside[:height - oy, :width - ox]
    reference = numpy.zeros_like(shot)
    reference[oy:oy + client[1], ox:ox + client[0]] = picture[:height - oy, :width - ox]
    for ex, ey in expected:
        x0, y0 = int(ex) + ox, int(ey) + oy
        keep[max(y0 - MARKER_MASK, 0):y0 + MARKER_MASK + 1, max(x0 - MARKER_MASK, 0):x0 + MARKER_MASK + 1] = False
    for child in pane["children"]:
        if child.get("objectName") == "viewTypeSwitch" and child.get("visible"):
            x, y, w, h = child["geometry"]
            x, y = x - pane["geometry"][0], y - pane["geometry"][1]
            keep[max(y - SWITCH_MARGIN, 0):y + h + SWITCH_MARGIN, max(x - SWITCH_MARGIN, 0):x + w + SWITCH_MARGIN] = False
    left, top, right, bottom = model.screen_rect_of_tile(scale, offset, zoom, broken[1], broken[2])
    keep[max(int(top) + oy - 1, 0):int(bottom) + oy + 2, max(int(left) + ox - 1, 0):int(right) + ox + 2] = False
    off = (numpy.abs(shot.astype(int) - reference.astype(int)) > PICTURE_TOLERANCE).any(axis=2) & keep
    share = off.sum() / max(int(keep.sum()), 1)
    print("m.png: %.3f %% of %d pixels beyond %d/255 at zoom %d" % (100.0 * share, int(keep.sum()),
                                                                     PICTURE_TOLERANCE, zoom))
    check.expect(keep.sum() > 0 and share <= PICTURE_SHARE,
                 "m.png is the zoom-%d fixture tiles (%.3f %% of pixels off)" % (zoom, 100.0 * share))


def judge_requests():
    with server.lock:
        requests = list(server.requests)
    check.expect(requests, "the tile service was asked")
    odd = [r for r in requests if r[0] != "127.0.0.1" or not TILE_PATH.match(r[1])]
    check.expect(not odd, "every request came from 127.0.0.1 as /Z/X/Y.png (odd: %r)" % odd[:5])


def judge_cache(settings, wanted, broken):
    found, odd = model.cached_tiles(check.path(settings))
    check.expect(not odd, "the map-tile files hold tiles only where the mapping puts them (%r)" % odd[:5])
    with server.lock:
        served = dict(server.served)
    wrong = [k for k, data in found.items() if served.get(k) != data]
    check.expect(not wrong, "every cached tile is the bytes served for it (not so for %r)" % wrong[:5])
    missing = sorted(set(wanted) - {broken} - set(found))
    check.expect(not missing, "every tile of b's view but the broken one is cached (missing %r)" % missing[:5])
    check.expect(broken not in found, "the broken tile %r is not cached" % (broken,))
    print("cache: %d tiles, %d of b's view" % (len(found), len(set(wanted) & set(found))))


server = TileServer()
if not make_fixture():
    check.finish()

# 1a: the fitted map.
run("Sa", "open g.vmproj; layout 1; view 1 map; wait-idle; dump a.json; shot 1 a.png", "the fitted map")
a_view, a_pane = map_view(check.load_json("a.json"))
check.expect(a_view is not None, "a.json has the map view of pane 1 with its view2d and map objects")
if a_view is None:
    check.finish()
judge_a(a_view)
a_scale, a_offset, a_client = state_of(a_view)
centre = numpy.mean([model.to_screen(a_scale, a_offset, model.map_plane(lon, lat)) for lon, lat in IMAGES], axis=0)
ax, ay = view_origin(a_view, a_pane)
pointer = (int(round(centre[0])) + ax, int(round(centre[1])) + ay)

# The broken tile: the one at the top left corner of b's view.
b_scale, b_offset = a_scale, a_offset
for _ in range(WHEEL_NOTCHES):
    b_scale, b_offset = model.wheel_double(b_scale, b_offset, (pointer[0] - ax, pointer[1] - ay))
b_zoom = model.zoom_of(b_scale)
bx, by, _, _ = model.tile_of_screen(b_scale, b_offset, b_zoom, 0.5, 0.5)
server.broken = (b_zoom, bx, by)

# 1b: cameras shown, five notches at the markers' centre.
script = "open g.vmproj; layout 1; view 1 map; wait-idle; press ID_SHOW_CAMERAS_IN_MAPS; "
script += "".join("wheel 1 %d %d 120; " % pointer for _ in range(WHEEL_NOTCHES))
script += "wait-idle; dump b.json; shot 1 m.png"
run("S", script, "the zoomed map with its cameras")
b_view, b_pane = map_view(check.load_json("b.json"))
check.expect(b_view is not None, "b.json has the map view of pane 1")
if b_view is not None:
    judge_b(b_view, (a_scale, a_offset), (pointer[0] - ax, pointer[1] - ay))
    try:
        shot = vmwin_check.load_rgb(check.path("m.png"))
        judge_m(shot, b_view, b_pane, server.broken)
    except (OSError, ValueError) as error:
        check.expect(False, "m.png is readable (%s)" % error)
    scale, offset, client = state_of(b_view)
    wanted = {(b_zoom, x, y) for x, y in model.visible_tiles(scale, offset, b_zoom, client[0], client[1])}
    judge_cache("S", wanted, server.broken)
judge_requests()

# 1c: a click makes the map pane the active one: its base map's "Map"
# category shows for the pane, and the provider box lists the provider.
if run("Sd", "open g.vmproj; layout 1; view 1 map; wait-idle; click 1 20 20; wait-idle; dump d.json; "
       "dump-ribbon r.json", "the active map pane"):
    frame = ((check.load_json("d.json") or {}).get("windows") or [{}])[0]
    slots = frame.get("contextSlots") or []
    check.expect([PANE, 33200] in slots, "the map pane owns the Map category's slot (got %r)" % slots)
    box = next((e for e in ribbon_elements(check.load_json("r.json")) if e.get("id") == 33401), None)
    check.expect(box is not None and box.get("choices") == ["OpenStreet"] and box.get("chosen") == 0,
                 "the provider box lists and chooses the built-in provider (got %r)" %
                 ({k: box.get(k) for k in ("choices", "chosen", "enabled")} if box else None))

# 3: the provider refuses.
server.refuse = True
with server.lock:
    server.served.clear()
if run("Sc", "open g.vmproj; layout 1; view 1 map; wait-idle; dump c.json", "the refused map"):
    c_view, _ = map_view(check.load_json("c.json"))
    check.expect(c_view is not None, "c.json has the map view of pane 1")
    if c_view is not None:
        m = c_view["map"]
        check.expect(m.get("status") == 401 and m.get("prompt") is True,
                     "c's base map stores 401 and shows the credentials prompt (got %r)" % m)
    found, _ = model.cached_tiles(check.path("Sc"))
    check.expect(not found, "nothing is cached when every tile is refused (got %d)" % len(found))
check.finish()
