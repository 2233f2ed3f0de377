"""Export Flythrough and Render image from the window, over fountain-P11
with the vertex-coloured "Ball" (ball_scene.py):
  - the fly-through as PNG images (two frames between views, 800 x 600,
    coloured by the vertex colours) writes exactly fly_000000.png to
    fly_000019.png; every key view (each even frame) is numpy's rendering
    of the ball from one camera by the mask and colour rules, and the ten
    key views show ten different cameras;
  - as MP4 it writes fly.mp4, in which ffprobe counts 20 H.264 frames of
    800 x 600 (that part is skipped without ffprobe); as WMV it says that
    this build writes no Windows Media Video and writes no fly.wmv;
  - Render image of the 3-D view writes OUT/shot.png byte for byte as
    `vmprobe snapshot` renders the same view camera, and opens it once
    with the desktop's opener."""

import json
import os
import shutil
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ball_scene  # noqa: E402
import project_tree_model as trees  # noqa: E402
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
q = trees.quoted
WIDTH, HEIGHT = 800, 600
FRAMES = 20
WMV_TEXT = "Windows Media Video cannot be written by this build; choose MP4 or image files."


def same_bytes(got, want):
    try:
        with open(got, "rb") as a, open(want, "rb") as b:
            return a.read() == b.read()
    except OSError:
        return False


def flythrough(project, out, type_index, extra=""):
    """Runs Export Flythrough into OUT/fly with the file type `type_index`."""
    os.makedirs(out, exist_ok=True)
    script = ("%s; open %s; select-model Ball; files %s fly --type %d; press ID_EXPORT_VIDEO; button \"OK\"; "
              "wait-idle%s" % (ball_scene.set_steps(ball_scene.FLYOVER_SETTINGS), q(project), q(out), type_index,
                               extra))
    return check.vmwin_script_ok(check.path("S-fly-%d" % type_index), script, "the fly-through of type %d" %
                                 type_index, timeout=600)


def images_part(project, references):
    out = check.path("OUT-png")
    flythrough(project, out, 2)
    names = ball_scene.image_files(out, "fly", ".png")
    wanted = ["fly_%06d.png" % k for k in range(FRAMES)]
    check.expect(names == wanted and sorted(os.listdir(out)) == wanted,
                 "the fly-through writes exactly fly_000000.png .. fly_000019.png (got %r)" % sorted(os.listdir(out)))
    seen = []
    for k in range(0, FRAMES, 2):
        name = "fly_%06d.png" % k
        if name not in names:
            continue
        image = ball_scene.load_rgb(os.path.join(out, name))
        best, iou = ball_scene.best_camera(image, references)
        ok, text = ball_scene.matches(image, *references[best]) if best >= 0 else (False, "no camera")
        check.expect(ok, "key frame %s is numpy's ball from camera %d (%s)" % (name, best, text))
        seen.append(best)
    check.expect(len(set(seen)) == FRAMES // 2, "the ten key frames show ten cameras (got %r)" % seen)


def video_part(project):
    if not shutil.which("ffprobe"):
        print("no ffprobe: the MP4 part is skipped")
    else:
        out = check.path("OUT-mp4")
        flythrough(project, out, 1)
        video = os.path.join(out, "fly.mp4")
        check.expect(os.path.isfile(video), "the fly-through writes fly.mp4")
        if os.path.isfile(video):
            probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "json",
                                    video], capture_output=True, text=True, timeout=120)
            streams = (json.loads(probe.stdout or "{}").get("streams") or [{}]) if probe.returncode == 0 else [{}]
            got = streams[0]
            check.expect(got.get("codec_name") == "h264" and got.get("width") == WIDTH and
                         got.get("height") == HEIGHT and str(got.get("nb_read_frames")) == str(FRAMES),
                         "fly.mp4 holds %d H.264 frames of %d x %d (got %r)" % (FRAMES, WIDTH, HEIGHT, got))
    out = check.path("OUT-wmv")
    flythrough(project, out, 0, "; messages %s" % q(check.path("wmv.json")))
    messages = check.load_json("wmv.json") or []
    boxes = [m for m in messages if m.get("caption") == "Veldmark" and m.get("text") == WMV_TEXT]
    check.expect(len(boxes) == 1, "the WMV type is refused in one box (got %r)" % messages)
    check.expect(not os.path.exists(os.path.join(out, "fly.wmv")), "no fly.wmv is written")


def snapshot_part(project):
    out = check.path("OUT-shot")
    os.makedirs(out, exist_ok=True)
    opener, record = scene.recording_opener(check)
    camera = check.path("c.json")
    script = ("%s; open %s; select-model Ball; layout 1; view 1 3d; camera 1 out %s; files %s shot --type 0; "
              "press ID_RENDER_SNAPSHOT; button \"OK\"; wait-idle" %
              (ball_scene.set_steps(ball_scene.SNAPSHOT_SETTINGS), q(project), q(camera), q(out)))
    path = os.pathsep.join([opener, os.environ.get("PATH", "")])
    try:
        result = check.run([check.args.vmwin, "--settings-dir", check.path("S-shot"), "--gl-samples", "0", "-c",
                            script], timeout=600, PATH=path)
        check.expect(result.returncode == 0, "the snapshot run ends cleanly (got %d: %s)" %
                     (result.returncode, result.stderr.strip()[-400:]))
    except subprocess.TimeoutExpired:
        check.expect(False, "the snapshot run did not end in time")
    shot = os.path.join(out, "shot.png")
    check.expect(os.path.isfile(shot), "Render image writes OUT/shot.png")
    reference = check.path("ref.png")
    printed = check.vmprobe_output("snapshot", project, "--model", "Ball", "--view-camera", camera, "--out",
                                   reference)
    if printed is not None:
        check.expect(printed.split()[:1] == ["snapshot"], "vmprobe snapshot prints its line (got %r)" % printed)
        check.expect(same_bytes(shot, reference), "OUT/shot.png is byte for byte vmprobe's snapshot")
    calls = scene.opened_calls(record)
    check.expect(calls == [shot], "the image is opened once with the desktop's opener (got %r)" % calls)


def main():
    scene.require_tools(check)
    project = check.path("p.vmproj")
    ball = ball_scene.make_ball_project(check, "p.vmproj")
    if ball is None:
        check.finish()
    references = [ball_scene.render(ball, camera, WIDTH, HEIGHT) for camera in ball_scene.cameras(check, project)]
    check.expect(len(references) == 11, "fountain-P11 has 11 cameras (got %d)" % len(references))
    for part in (lambda: images_part(project, references), lambda: video_part(project),
                 lambda: snapshot_part(project)):
        try:
            part()
        except Exception:  # one part's fault must not hide the others'
            check.expect(False, traceback.format_exc())
    check.finish()


main()
