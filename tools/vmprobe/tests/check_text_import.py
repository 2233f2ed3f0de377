#!/usr/bin/env python3
"""Outside check of the text imports through `vmprobe text-import`: ground
control files, control-point measurement files and GPX tracks read with the
check's own descriptors and settings files.

Usage: check_text_import.py VMPROBE WORK [VELDMARK]

Ground control: a comma file with trailing blank lines and a duplicate name
in other case, a ";" file of degree texts with hemisphere letters in WGS 84
(every point equal to Python's radians), a file whose third record lies at
95 degrees north (a failing result and no point). Measurements by name and
by index over four 320 x 240 JPEGs (positions (pixel - size/2)/320),
indices -1 and 4 refused, 150 unknown names. A GPX track against capture
times written by exiftool: each prior within 1 mm of numpy's time-linear
interpolation of the geocentric track, none left after the undo.
`Veldmark -addFolder -importFlightLogEx -save` stores a comma log's
positions as the inputs' absX/absY/absZ (the descriptor beside the
program). Damaged
inputs must never crash or hang; `localisation-export` writes a string
table that parses as XML. Skipped (77) without PIL, numpy or
exiftool.
"""
import datetime
import math
import os
import random
import shutil
import subprocess
import sys

PROBE, WORK = sys.argv[1:3]
VELDMARK = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
try:
    import numpy as np
    from PIL import Image
except ImportError:
    print("numpy or PIL not found: the check is skipped")
    sys.exit(77)
EXIFTOOL = shutil.which("exiftool")
if not EXIFTOOL:
    print("exiftool not found: the check is skipped")
    sys.exit(77)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def write(name, text, mode="w"):
    path = os.path.join(WORK, name)
    with open(path, mode) as f:
        f.write(text)
    return path


def probe(*args, timeout=60):
    p = subprocess.run([PROBE, "text-import", *args], capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace").splitlines(), p.stderr.decode("utf-8", "replace")


def config(name, entries):
    body = "".join('  <entry key="%s" value="%s"/>\n' % kv for kv in entries)
    return write(name, "<Configuration>\n" + body + "</Configuration>\n")


def lines_of(out, word):
    return [line.split(" ") for line in out if line.startswith(word + " ")]


def result_of(out):
    found = [line for line in out if line.startswith("result ")]
    if len(found) != 1:
        fail("no single result line: %r" % out)
    return int(found[0].split()[1], 16)


def dms(d, m, s, sign):
    return sign * (d + m / 60.0 + s / 3600.0) * math.pi / 180.0


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)

GCP_DESCRIPTOR = write("groundcontrol.xml", """<?xml version="1.0"?>
<GroundControl>
  <format desc="comma" reader="cvs"><parser separator="," comment="#"><Name index="0"/><X index="1"/><Y index="2"/><Altitude index="3"/></parser></format>
  <format desc="degrees" reader="cvs"><parser separator=";" comment="#"><Name index="0"/><Latitude index="1" format="degrees"/><Longitude index="2" format="degrees"/><Altitude index="3"/></parser></format>
</GroundControl>
""")
GEOCENT = "+proj=geocent +datum=WGS84 +units=m +no_defs"
WGS84 = "+proj=longlat +datum=WGS84 +no_defs"

# --- ground control ---------------------------------------------------------
comma = write("gcp.csv", "# name, x, y, z\nA1,4201000.125,780000.5,4720000.25\nb2,4201100,780100,4720100\n"
                         "B2,4201200.75,780200.5,4720200.125\n\n\n")
cfg = config("gcp0.xml", [("gcpLogFileFormat", "0"), ("CoordinateSystemGcpType", "geocentric"),
                          ("CoordinateSystemGcp", GEOCENT)])
rc, out, err = probe("gcp", comma, "--settings", cfg, "--descriptor", GCP_DESCRIPTOR)
if rc != 0 or result_of(out) != 0:
    fail("comma ground control: rc %d %r %s" % (rc, out, err))
points = lines_of(out, "point")
want = [("A1", 4201000.125, 780000.5, 4720000.25), ("b2", 4201200.75, 780200.5, 4720200.125)]
if len(points) != 2:
    fail("comma ground control points: %r" % out)
for got, expected in zip(points, want):
    if got[1] != expected[0] or any(float(got[2 + k]) != expected[1 + k] for k in range(3)):
        fail("comma ground control point %r, expected %r" % (got, expected))

# A hemisphere letter may also follow whole degrees or whole minutes.
degrees = write("gcp-dms.txt", "# name; lat; lon; h\nN1;48 7 30.5N;11 34 12.25E;520.5\n"
                               "S1;33 52 4.75S;151 12 36.5W;12\nW1;10N;14 30W;7\n")
cfg = config("gcp1.xml", [("gcpLogFileFormat", "1"), ("CoordinateSystemGcpType", "epsg:4326 (WGS 84)"),
                          ("CoordinateSystemGcp", WGS84)])
rc, out, err = probe("gcp", degrees, "--settings", cfg, "--descriptor", GCP_DESCRIPTOR)
points = lines_of(out, "point")
want = [("N1", dms(11, 34, 12.25, 1), dms(48, 7, 30.5, 1), 520.5),
        ("S1", dms(151, 12, 36.5, -1), dms(33, 52, 4.75, -1), 12.0),
        ("W1", dms(14, 30, 0, -1), dms(10, 0, 0, 1), 7.0)]
if rc != 0 or result_of(out) != 0 or len(points) != 3:
    fail("degree ground control: rc %d %r %s" % (rc, out, err))
for got, expected in zip(points, want):
    if got[1] != expected[0] or any(abs(float(got[2 + k]) - expected[1 + k]) > 1e-12 for k in range(3)):
        fail("degree ground control point %r, expected %r" % (got, expected))

north = write("gcp-north.txt", "A;10.5N;10.5E;1\nB;20.5N;20.5E;2\nC;95.5N;30.5E;3\n")
rc, out, err = probe("gcp", north, "--settings", cfg, "--descriptor", GCP_DESCRIPTOR)
if rc != 0 or result_of(out) < 0x80000000 or lines_of(out, "point"):
    fail("a point at 95 degrees north: rc %d %r" % (rc, out))

# --- images -----------------------------------------------------------------
imgs = os.path.join(WORK, "imgs")
os.makedirs(imgs)
start = datetime.datetime(2024, 5, 1, 12, 0, 5)
images = []
for i in range(4):
    path = os.path.join(imgs, "img%d.jpg" % i)
    Image.new("RGB", (320, 240), (40 * i, 90, 200)).save(path, quality=90)
    stamp = (start + datetime.timedelta(seconds=10 * i)).strftime("%Y:%m:%d %H:%M:%S")
    p = subprocess.run([EXIFTOOL, "-q", "-overwrite_original", "-DateTimeOriginal=" + stamp, path],
                       capture_output=True, timeout=60)
    if p.returncode != 0:
        fail("exiftool: %r" % p.stderr[-200:])
    images.append(path)

# --- measurements -----------------------------------------------------------
MEAS_DESCRIPTOR = write("measurementsimport.xml", """<ControlPointsMeasurements>
  <format desc="by name" reader="cvs"><parser separator="," comment="#"><Image index="0" format="name"/><PointName index="1"/><X index="2"/><Y index="3"/></parser></format>
  <format desc="by index" reader="cvs"><parser separator=","><Image index="0" format="Name"/><PointName index="1"/><X index="2"/><Y index="3"/></parser></format>
</ControlPointsMeasurements>
""")
by_name = config("meas0.xml", [("cpsFileFormats", "0")])
by_index = config("meas1.xml", [("cpsFileFormats", "1")])
rows = [("IMG1", "P1", 10.5, 20.25), ("img3", "P2", 320.0, 240.0), ("Img0", "P1", -4.0, 100.0)]
meas = write("meas.csv", "".join("%s,%s,%r,%r\n" % r for r in rows) + "\n\n")
rc, out, err = probe("measurements", meas, "--settings", by_name, "--descriptor", MEAS_DESCRIPTOR,
                     "--images", *images)
got = lines_of(out, "measurement")
if rc != 0 or result_of(out) != 0 or len(got) != 3:
    fail("measurements by name: rc %d %r %s" % (rc, out, err))
for g, (image, point, x, y) in zip(got, rows):
    if int(g[1]) != int(image[-1]) or g[2] != point or abs(float(g[3]) - (x - 160) / 320) > 1e-6 or \
            abs(float(g[4]) - (y - 120) / 320) > 1e-6:
        fail("measurement %r for %r" % (g, (image, point, x, y)))

meas = write("meas-index.csv", "2,P1,100,50\n0,P2,0,0\n")
rc, out, err = probe("measurements", meas, "--settings", by_index, "--descriptor", MEAS_DESCRIPTOR,
                     "--images", *images)
got = lines_of(out, "measurement")
if rc != 0 or result_of(out) != 0 or [g[1] for g in got] != ["2", "0"]:
    fail("measurements by index: %r" % out)
for index in ("-1", "4"):
    meas = write("meas-bad.csv", "0,P,1,1\n%s,P,1,1\n" % index)
    rc, out, err = probe("measurements", meas, "--settings", by_index, "--descriptor", MEAS_DESCRIPTOR,
                         "--images", *images)
    if rc != 0 or result_of(out) != 0x8000FFFF:
        fail("index %s: %r" % (index, out))

meas = write("meas-unknown.csv", "img0,P,1,1\n" + "".join("unknown%d,P,1,1\n" % i for i in range(150)))
rc, out, err = probe("measurements", meas, "--settings", by_name, "--descriptor", MEAS_DESCRIPTOR,
                     "--images", *images)
named = [line for line in out if line.startswith("log ") and "was not found" in line and '"unknown' in line]
more = [line for line in out if line.startswith("log ") and "more than 100" in line]
if rc != 0 or result_of(out) != 0x820000FF or len(named) != 99 or len(more) != 1:
    fail("150 unknown images: %d named, %d summary, %r" % (len(named), len(more), out[-3:]))

# --- GPS track --------------------------------------------------------------
A, E2 = 6378137.0, 0.006694380022900787


def geocentric(lat, lon, h):
    phi, lam = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(phi) ** 2)
    return ((n + h) * math.cos(phi) * math.cos(lam), (n + h) * math.cos(phi) * math.sin(lam),
            ((1 - E2) * n + h) * math.sin(phi))


track_start = datetime.datetime(2024, 5, 1, 9, 59, 58)
samples = []
gpx = ['<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>']
for k in range(10):
    t = track_start + datetime.timedelta(seconds=7 * k)
    lat, lon, h = 48.1 + 0.0001 * k, 11.5 + 0.00015 * k + 0.00002 * k * k, 500 + 3 * k
    samples.append(((t - track_start).total_seconds(), geocentric(lat, lon, h)))
    gpx.append('<trkpt lat="%.9f" lon="%.9f"><ele>%.3f</ele><time>%sZ</time></trkpt>'
               % (lat, lon, h, t.strftime("%Y-%m-%dT%H:%M:%S")))
gpx.append('<trkpt lat="1" lon="2"><ele>3</ele></trkpt></trkseg><trkseg><trkpt lat="5" lon="5"><ele>1</ele>'
           '<time>2024-05-01T10:00:30Z</time></trkpt></trkseg></trk></gpx>')
track = write("track.gpx", "".join(gpx))
FLIGHT_DESCRIPTOR = write("flightlogs.xml", """<FlightLogs>
  <format desc="track" reader="gpx"><parser TimeZoneOffset="2"/></format>
</FlightLogs>
""")
cfg = config("flight.xml", [("gpsLogFileFormat", "0")])
rc, out, err = probe("flightlog", track, "--settings", cfg, "--descriptor", FLIGHT_DESCRIPTOR, "--images", *images,
                     "--undo")
priors = [line.split() for line in out if line.startswith("prior ")]
after = [line for line in out if line.startswith("after-undo prior ")]
if rc != 0 or result_of(out) != 0 or len(priors) != 4 or after:
    fail("track import: rc %d %r %s" % (rc, out, err))
times = np.array([s[0] for s in samples])
xyz = np.array([s[1] for s in samples])
for p in priors:
    i = int(p[1])
    t = (start + datetime.timedelta(seconds=10 * i) - datetime.timedelta(hours=2) - track_start).total_seconds()
    expected = [np.interp(t, times, xyz[:, k]) for k in range(3)]
    if any(abs(float(p[2 + k]) - expected[k]) > 1e-3 for k in range(3)) or p[5] != "0xB0000001":
        fail("prior %r, expected %r" % (p, expected))

# --- the command line: -importFlightLogEx ---------------------------------
if VELDMARK:
    log_rows = [("img0", 500000.25, 5300000.5, 400.125), ("IMG1.JPG", 500010.0, 5300010.0, 410.0),
                ("img2", 500020.75, 5300020.0, 420.0), ("img3", 500030.0, 5300030.0, 430.5)]
    log = write("log.csv", "# name,x,y,z\n" + "".join("%s,%r,%r,%r\n" % r for r in log_rows))
    log_cfg = config("log.xml", [("gpsLogFileFormat", "0"), ("CoordinateSystemFlightLogType", "utm32"),
                                 ("CoordinateSystemFlightLog", "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs")])
    home = os.path.join(WORK, "home")
    os.makedirs(os.path.join(home, "tmp"))
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), VELDMARK_TEMP_DIR=os.path.join(home, "tmp"))
    project = os.path.join(WORK, "p.vmproj")
    p = subprocess.run([VELDMARK, "-addFolder", imgs, "-importFlightLogEx", log, log_cfg, "-save", project, "-quit"],
                       capture_output=True, timeout=300, env=env, cwd=WORK)
    if p.returncode != 0:
        fail("-importFlightLogEx: exit %d %r" % (p.returncode, p.stdout[-300:] + p.stderr[-300:]))
    import xml.etree.ElementTree as ET
    inputs = {os.path.basename(e.get("fileName")): e for e in ET.parse(project).getroot().iter("input")}
    for name, x, y, z in log_rows:
        element = inputs.get(os.path.splitext(name.lower())[0] + ".jpg")
        if element is None or any(abs(float(element.get(k)) - v) > 1e-9 for k, v in (("absX", x), ("absY", y),
                                                                                      ("absZ", z))):
            fail("input %s in the project: %r" % (name, None if element is None else element.attrib))

# --- the localisation table ----------------------------------------------
table = os.path.join(WORK, "localisation.xml")
p = subprocess.run([PROBE, "localisation-export", table], capture_output=True, timeout=60)
if p.returncode != 0:
    fail("localisation-export: exit %d" % p.returncode)
import xml.etree.ElementTree as ET
strings = {e.get("id"): e.text for e in ET.parse(table).getroot().iter("string")}
if strings.get("4519") != "High" or len(strings) < 50:
    fail("localisation table: %d strings, 4519 = %r" % (len(strings), strings.get("4519")))

# --- damaged inputs ---------------------------------------------------------
rng = random.Random(129)
sources = [("gcp", comma, config("gcp0b.xml", [("gcpLogFileFormat", "0")]), GCP_DESCRIPTOR),
           ("measurements", os.path.join(WORK, "meas.csv"), by_name, MEAS_DESCRIPTOR),
           ("flightlog", track, cfg, FLIGHT_DESCRIPTOR)]
for kind, data_path, settings, descriptor in sources:
    for target in ("data", "descriptor"):
        original = open(data_path if target == "data" else descriptor, "rb").read()
        for trial in range(12):
            damaged = bytearray(original)
            for _ in range(rng.randint(1, 8)):
                if damaged and rng.random() < 0.5:
                    cut = rng.randrange(len(damaged))
                    del damaged[cut:cut + rng.randint(1, 20)]
                pos = rng.randrange(len(damaged) + 1)
                damaged[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 6)))
            if trial == 0:
                damaged = damaged[:len(damaged) // 2]
            path = write("damaged-" + target, bytes(damaged), "wb")
            args = [kind, path if target == "data" else data_path, "--settings", settings, "--descriptor",
                    path if target == "descriptor" else descriptor, "--images", *images]
            try:
                rc, out, err = probe(*args, timeout=30)
            except subprocess.TimeoutExpired:
                fail("damaged %s %s hangs" % (kind, target))
            if rc not in (0, 1):
                fail("damaged %s %s: exit %d %s" % (kind, target, rc, err[-300:]))

print("text imports: ground control, measurements, GPS track and damaged inputs pass")
