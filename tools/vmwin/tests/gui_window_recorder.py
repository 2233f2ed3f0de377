"""The window recorder through vmwin: the recording toggle pressed twice
around two seconds of the script's clock at 5 frames a second writes ten
frames (one either way) of the main frame's size into REC/video/, the last
one the main frame as its screenshot shows it; the same as an MP4 video
beside that folder, and as JPEG frames at quality 75 in REC/video[0]/ with
the quantisation tables PIL writes at that quality; Windows Media Video is
refused with its message; an output folder that names a file shows the
recorder's message, records nothing, and the next toggle tries again."""

import glob
import io
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
veldmark = check.args.veldmark

RECORDER_CAPTION = "Veldmark Recorder"
FOLDER_TEXT = "Could not create output folder. Check the folder location in the application settings."
WMV_TEXT = "Windows Media Video cannot be written by this build; choose MP4 or image files."
RECORD = "press ID_TOGGLE_RECORDING; wait-idle; tick 2000; press ID_TOGGLE_RECORDING; wait-idle; "
FRAMES = 10


def settings_folder(name, values):
    """A settings folder holding `values`, written by the batch's -set."""
    folder = check.path(name)
    os.makedirs(folder, exist_ok=True)
    arguments = []
    for key, value in values.items():
        arguments += ["-set", "%s=%s" % (key, value)]
    result = check.run([veldmark] + arguments + ["-quit"], timeout=120, XDG_CONFIG_HOME=folder,
                       VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(folder, "machine"),
                       VELDMARK_TEMP_DIR=os.path.join(folder, "temp"))
    check.expect(result.returncode == 0, "the batch stores the %s settings (got %d: %s)" %
                 (name, result.returncode, result.stderr.strip()[-400:]))
    return folder


def recorder_settings(name, **values):
    base = {"capFps": 5, "capCursor": "false", "capSounds": "false", "capPath": check.path("REC")}
    base.update(values)
    return settings_folder(name, base)


def colours_match(a, b):
    """The colour rule: mean |difference| at most 6/255, at most 2 % of the
    pixels beyond 24/255 in any channel."""
    import numpy
    if a.shape != b.shape:
        return False, "shapes %r and %r" % (a.shape, b.shape)
    difference = numpy.abs(a.astype(int) - b.astype(int))
    mean = float(difference.mean())
    beyond = float((difference.max(axis=2) > 24).mean())
    return mean <= 6 and beyond <= 0.02, "mean %.2f, %.2f %% beyond 24" % (mean, 100 * beyond)


def load_frame(path):
    """A recorded frame as an H x W x 3 array."""
    from PIL import Image
    import numpy
    with Image.open(path) as image:
        return numpy.asarray(image.convert("RGB"))


def frame_layout(dump):
    """The main frame's size (height, width) and where its client, which
    `shot main` takes, lies in it (top, left, height, width), from a dump;
    child geometries are relative to the client's origin."""
    windows = dump.get("windows", []) if dump else []
    main = [w for w in windows if w.get("objectName") == "MainFrame"]
    if not main:
        return None, None
    _x, _y, width, height = main[0]["geometry"]
    children = main[0].get("children", [])
    client = [c for c in children if c.get("objectName") == "MainClient"]
    if not client:
        return (height, width), None
    cx, cy, cw, ch = client[0]["geometry"]
    left = cx - min(c["geometry"][0] for c in children)
    top = cy - min(c["geometry"][1] for c in children)
    return (height, width), (top, left, ch, cw)


def count_frames(path):
    """ffprobe's count of the video frames, or None without ffprobe."""
    if not shutil.which("ffprobe"):
        return None
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,nb_read_frames,width,height", "-of", "json", path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return -1, out.stderr.strip()
    stream = json.loads(out.stdout)["streams"][0]
    return int(stream.get("nb_read_frames", -1)), stream.get("codec_name")


def pil_quantisation(quality):
    from PIL import Image
    buffer = io.BytesIO()
    Image.new("RGB", (64, 64), (120, 80, 40)).save(buffer, "JPEG", quality=quality)
    buffer.seek(0)
    return Image.open(buffer).quantization


# --- PNG frames ---------------------------------------------------------------
settings = recorder_settings("S-png", capCodec=1)
record = check.path("REC")
if check.vmwin_script_ok(settings, RECORD + "shot main m.png; dump d.json", "the PNG recording"):
    frames = sorted(glob.glob(os.path.join(record, "video", "frame_*.png")))
    check.expect(abs(len(frames) - FRAMES) <= 1, "10 +- 1 PNG frames in REC/video (got %d)" % len(frames))
    names = [os.path.basename(f) for f in frames]
    check.expect(names == ["frame_%06d.png" % i for i in range(len(names))],
                 "the frames are numbered from frame_000000.png (got %r)" % names[:3])
    size, client = frame_layout(check.load_json("d.json"))
    check.expect(size is not None and client is not None, "the dump names the main frame and its client")
    if frames and size and client:
        shapes = {load_frame(f).shape[:2] for f in frames}
        check.expect(shapes == {size}, "every frame has the main frame's size %r (got %r)" % (size, shapes))
        # The frame holds the whole window, the ribbon too; its client part
        # is what the screenshot of the main window shows.
        top, left, height, width = client
        last = load_frame(frames[-1])[top:top + height, left:left + width]
        same, how = colours_match(last, vmwin_check.load_rgb(check.path("m.png")))
        check.expect(same, "the last frame's client is the main window's screenshot (%s)" % how)

# --- MP4 beside the frame folder -------------------------------------------------
settings = recorder_settings("S-mp4", capCodec=3)
if check.vmwin_script_ok(settings, RECORD + "dump d-mp4.json", "the MP4 recording"):
    video = os.path.join(record, "video.mp4")
    check.expect(os.path.isfile(video), "REC/video.mp4 is written beside the frame folder REC/video")
    check.expect(os.path.isdir(os.path.join(record, "video")), "the frame folder stays a folder")
    counted = count_frames(video) if os.path.isfile(video) else None
    if counted is not None:
        frames, codec = counted
        check.expect(abs(frames - FRAMES) <= 1 and codec == "h264",
                     "ffprobe counts 10 +- 1 H.264 frames (got %r, %r)" % (frames, codec))

# --- JPEG frames at quality 75 ---------------------------------------------------
settings = recorder_settings("S-jpg", capCodec=0, capQuality=75)
if check.vmwin_script_ok(settings, RECORD + "dump d-jpg.json", "the JPEG recording"):
    frames = sorted(glob.glob(os.path.join(record, "video[[]0[]]", "frame_*.jpg")))
    check.expect(abs(len(frames) - FRAMES) <= 1, "10 +- 1 JPEG frames in REC/video[0] (got %d)" % len(frames))
    if frames:
        from PIL import Image
        with Image.open(frames[-1]) as image:
            tables = image.quantization
        wanted = pil_quantisation(75)
        check.expect({k: list(v) for k, v in tables.items()} == {k: list(v) for k, v in wanted.items()},
                     "the frames' quantisation tables are PIL's at quality 75")

# --- Windows Media Video ---------------------------------------------------------
wmv_folder = check.path("REC-wmv")
settings = recorder_settings("S-wmv", capCodec=2, capPath=wmv_folder)
if check.vmwin_script_ok(settings, RECORD + "messages m-wmv.json; dump d-wmv.json", "the WMV toggle"):
    messages = check.load_json("m-wmv.json") or []
    got = [(m.get("caption"), m.get("text")) for m in messages]
    check.expect(got == [("Veldmark", WMV_TEXT)] * 2, "each toggle refuses WMV with its message (got %r)" % got)
    check.expect(not os.path.exists(wmv_folder), "nothing is written for WMV")

# --- An output folder that names a file ------------------------------------------
plain = check.path("REC-file")
with open(plain, "w") as f:
    f.write("not a folder")
settings = recorder_settings("S-file", capCodec=1, capPath=plain)
if check.vmwin_script_ok(settings, RECORD + "messages m-file.json; dump d-file.json", "the wrong folder"):
    messages = check.load_json("m-file.json") or []
    got = [(m.get("caption"), m.get("text")) for m in messages]
    check.expect(got == [(RECORDER_CAPTION, FOLDER_TEXT)] * 2,
                 "each toggle shows the folder message, the second trying again (got %r)" % got)
    with open(plain) as f:
        check.expect(f.read() == "not a folder", "the file is left as it was")
    check.expect(not glob.glob(check.path("REC-file*", "*")), "nothing is recorded")

check.finish()
