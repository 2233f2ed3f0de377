"""The 360-degree import from the window, against the probe's import of a
copy of the same panorama:
  - 360° Images opens "Import 360° Images"; choosing "Equirectangular" and
    pressing "Import image(s)" writes the six faces and one rig file beside
    the panorama, byte for byte the probe's with projection 7 (the rig
    file's name aside), and the saved project's inputs are the six faces;
  - the preview below "Preview" shows the panorama under the layout's
    sketch, judged against a reference drawn here from the sprite sheet;
  - the next dialog opens with "Equirectangular" ("i360Prj" 7), kept after
    Cancel; a broken panorama writes no face and no rig file, and the
    error reaches the log."""

import os
import shutil
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import registry_files as reg  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
TITLE = "Import 360\u00b0 Images"
FACES = ("_top", "_bottom", "_front", "_back", "_left", "_right")
SHEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "applications", "ui", "qt",
                     "resources", "panorama-layouts.png")
EQUIRECTANGULAR_SPRITE = (1008, 0, 410, 204)  # x, y, width, height in the sheet
HATCH_TEXT, HATCH_BACK = (0x6C, 0x6C, 0x6C), (0x35, 0x35, 0x35)


def smooth_panorama(width=1024, height=512):
    import numpy as np
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    return np.stack([x * 255 / (width - 1), y * 255 / (height - 1), (x + y) * 255 / (width + height - 2)], -1)


def write_panoramas(folder):
    import numpy as np
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "pano.png")
    Image.fromarray(np.round(smooth_panorama()).astype(np.uint8)).save(path)
    with open(path, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "bad.png"), "wb") as f:
        f.write(data[:len(data) // 2])
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def rig_files(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".vmrx"))


def dialog_of(dump):
    for window in (dump or {}).get("windows") or []:
        if window.get("objectName") == "Import360Dialog":
            return window
    return None


def list_text(dump):
    dialog = dialog_of(dump)
    node = vmwin_check.find([dialog], "import360Projection") if dialog else None
    return node.get("text") if node else None


def fit(width, height, box):
    """`width` x `height` fitted into box (x, y, w, h), centred, truncated."""
    bx, by, bw, bh = box
    if width * bh >= height * bw:
        w, h = bw, height * bw // width
    else:
        w, h = width * bh // height, bh
    return bx + (bw - w) // 2, by + (bh - h) // 2, w, h


def expected_preview(width, height):
    """The preview of the smooth panorama under the equirectangular sketch,
    with the pixels that may differ by sampling (the sketch's edges)."""
    import numpy as np
    from PIL import Image
    sheet = np.asarray(Image.open(SHEET).convert("RGBA")).astype(np.int64)
    sx, sy, sw, sh = EQUIRECTANGULAR_SPRITE
    placed = fit(sw, sh, (0, 0, width, height))
    px, py, pw, ph = placed
    client = np.zeros((height, width, 3), np.float64)
    ys, xs = np.mgrid[0:height, 0:width]
    hatch = np.where(((xs + ys) % 4 == 3)[..., None], HATCH_TEXT, HATCH_BACK)
    inside = (xs >= px) & (xs < px + pw) & (ys >= py) & (ys < py + ph)
    client[~inside] = hatch[~inside]
    # The panorama is decoded client-wide and drawn fitted into the sketch.
    decoded_w, decoded_h = width, int(width / 1024 * 512)
    qx, qy, qw, qh = fit(decoded_w, decoded_h, placed)
    picture = (xs >= qx) & (xs < qx + qw) & (ys >= qy) & (ys < qy + qh)
    u = (xs - qx + 0.5) / qw * 1023
    v = (ys - qy + 0.5) / qh * 511
    smooth = np.stack([u * 255 / 1023, v * 255 / 511, (u + v) * 255 / 1534], -1)
    under = np.where(picture[..., None], smooth, 0.0)
    # The sketch, premultiplied by integer division, sampled at pixel
    # centres and laid over the picture.
    tx = np.clip(sx + ((xs - px + 0.5) * sw / pw).astype(np.int64), sx, sx + sw - 1)
    ty = np.clip(sy + ((ys - py + 0.5) * sh / ph).astype(np.int64), sy, sy + sh - 1)
    sprite = sheet[ty, tx]
    alpha = sprite[..., 3:4]
    over = sprite[..., :3] * alpha // 255 + under * (255 - alpha) / 255
    client[inside] = over[inside]
    edge = np.zeros((height, width), bool)
    edge[0, :] = edge[-1, :] = edge[:, 0] = edge[:, -1] = True
    client[edge] = 0
    return client, inside & ~edge, ~inside & ~edge


def judge_preview(path, geometry):
    import numpy as np
    shot = np.asarray(vmwin_check.load_rgb(path)).astype(np.float64)[..., :3]
    height, width = shot.shape[:2]
    check.expect([width, height] == geometry[2:], "the preview shot is the widget's size (got %dx%d)" %
                 (width, height))
    reference, inside, margins = expected_preview(width, height)
    diff = np.abs(shot - reference).max(axis=-1)
    check.expect(diff[margins].max() == 0, "the margins beside the sketch are hatched exactly (worst %d)" %
                 diff[margins].max())
    edge = np.ones(diff.shape, bool)
    edge[1:-1, 1:-1] = False
    check.expect(diff[edge].max() == 0, "a black frame runs along the preview's edges")
    # Sampling may put a sketch line one pixel over; the picture's smooth
    # colours may differ by rounding of the decoder's scaling.
    wrong = float((diff[inside] > 8).mean())
    check.expect(wrong < 0.03, "the picture under the sketch matches the reference (%.1f%% off)" % (100 * wrong))


def geometry_of(dump, name):
    dialog = dialog_of(dump)
    node = vmwin_check.find([dialog], name) if dialog else None
    return node.get("geometry") if node else None


def run(folder):
    panorama = write_panoramas(folder)
    reference = check.path("REF")
    os.makedirs(reference)
    shutil.copy(panorama, reference)
    if check.vmprobe_output("pano-import", "--projection", "7", os.path.join(reference, "pano.png")) is None:
        return
    settings = check.path("S")
    script = ("files %s pano.png; press ID_IMPORT_360_IMAGES; pick @import360Projection Equirectangular; "
              "dump a.json; shot @import360Preview preview.png; button \"Import image(s)\"; wait-idle; "
              "files %s w.vmproj; press ID_FILE_SAVE_AS; wait-idle" % (folder, check.path("OUT")))
    result = check.vmwin_script(settings, script, "the import")
    if result is None:
        return
    check.expect(result.returncode == 0, "the import runs (got %d: %s)" % (result.returncode, result.stderr.strip()))
    check.expect('pick import360Projection: "Equirectangular"' in result.stdout,
                 "pick prints the chosen entry (got %r)" % result.stdout)
    dump = check.load_json("a.json")
    dialog = dialog_of(dump)
    check.expect(dialog is not None and dialog.get("text") == TITLE, "the dialog %r is shown" % TITLE)
    check.expect(list_text(dump) == "Equirectangular", "the list shows Equirectangular (got %r)" % list_text(dump))
    label = None
    for node in (vmwin_check.walk(dialog) if dialog else []):
        if node.get("class") == "QLabel" and node.get("text") == "Preview":
            label = node.get("geometry")
    preview = geometry_of(dump, "import360Preview")
    width = (dialog or {}).get("geometry", [0, 0, 0, 0])[2]
    check.expect(label is not None and preview is not None and preview[0] == label[0] and
                 preview[1] == label[1] + label[3] + 5 and preview[3] == 256 and
                 width - preview[0] - preview[2] == label[0],
                 "the preview sits 5 px below the Preview label, 256 px high, margins mirrored "
                 "(label %r, preview %r, width %r)" % (label, preview, width))
    if preview is not None and os.path.isfile(check.path("preview.png")):
        judge_preview(check.path("preview.png"), preview)

    for suffix in FACES:
        name = "pano%s.png" % suffix
        ours, theirs = os.path.join(folder, name), os.path.join(reference, name)
        check.expect(os.path.isfile(ours), "%s is written beside the panorama" % name)
        if os.path.isfile(ours) and os.path.isfile(theirs):
            check.expect(read_bytes(ours) == read_bytes(theirs), "%s is the probe's byte for byte" % name)
    rigs, reference_rigs = rig_files(folder), rig_files(reference)
    check.expect(len(rigs) == 1 and len(reference_rigs) == 1, "one rig file each (got %r, %r)" %
                 (rigs, reference_rigs))
    if len(rigs) == 1 and len(reference_rigs) == 1:
        check.expect(read_bytes(os.path.join(folder, rigs[0])) ==
                     read_bytes(os.path.join(reference, reference_rigs[0])), "the rig file is the probe's")
    listing = check.vmprobe_output("project-cameras", check.path("OUT", "w.vmproj")) or ""
    inputs = [os.path.basename(line.split(" ", 2)[2]) for line in listing.splitlines() if line.startswith("input ")]
    check.expect(inputs == ["pano%s.png" % s for s in FACES], "the project's inputs are the faces (got %r)" % inputs)

    # Each run writes the log anew.
    log = os.path.join(settings, "temp", "Veldmark.log")
    failure = "Importing 360\u00b0 Images failed"
    first = read_bytes(log).decode("utf-8", "replace") if os.path.isfile(log) else ""
    check.expect(failure not in first, "the good import logs no failure (got %r)" % first)
    before = sorted(os.listdir(folder))
    script = ("files %s pano.png; press ID_IMPORT_360_IMAGES; dump b.json; button \"Cancel\"; "
              "files %s bad.png; press ID_IMPORT_360_IMAGES; button \"Import image(s)\"; wait-idle" % (folder, folder))
    if not check.vmwin_script_ok(settings, script, "the cancelled and the broken import"):
        return
    check.expect(list_text(check.load_json("b.json")) == "Equirectangular",
                 "the next dialog opens with Equirectangular (got %r)" % list_text(check.load_json("b.json")))
    store = reg.decode_store(settings) or {}
    check.expect(store.get("i360Prj", (None, None))[1] == 7, "appConfig holds i360Prj 7 (got %r)" %
                 (store.get("i360Prj"),))
    after = sorted(os.listdir(folder))
    check.expect(after == before, "the broken panorama writes nothing (new %r)" % sorted(set(after) - set(before)))
    # An entry the list does not have is refused by name.
    result = check.vmwin_script(check.path("S2"), "files %s pano.png; press ID_IMPORT_360_IMAGES; "
                                "pick @import360Projection Spherical" % folder, "the refused pick")
    if result is not None:
        check.expect(result.returncode != 0 and 'no entry "Spherical"' in result.stdout + result.stderr,
                     "pick refuses an entry the list lacks (got %d: %r)" % (result.returncode, result.stderr))
    second = read_bytes(log).decode("utf-8", "replace") if os.path.isfile(log) else ""
    check.expect(failure in second, "the log gains the import's error (got %r)" % second)


def main():
    for program in (check.args.vmwin, check.vmprobe):
        if not os.access(program, os.X_OK):
            print("no %s: skipped" % program)
            sys.exit(vmwin_check.SKIP)
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
    except ImportError:
        print("numpy or PIL not found: skipped")
        sys.exit(vmwin_check.SKIP)
    try:
        run(check.path("DIR"))
    except Exception:  # reported, not raised: the work folder is kept
        check.expect(False, traceback.format_exc())
    check.finish()


main()
