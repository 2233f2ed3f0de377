"""Quitting from the window over fountain-P11 scaled to 1024 px wide (when
an image scaler is at hand), each run starting with its images added:
  - Cancel to "Save Project" keeps the frame, with no quit under way;
  - No to "Do you want to abort processing?" keeps the frame while the
    alignment finishes; a later quit answered No to saving ends the run;
  - Yes to aborting ends the run within 60 s, the alignment aborted;
  - Yes to saving with the Save dialog cancelled keeps the frame;
  - Yes to saving with a file chosen writes that project, with its 11
    inputs, and ends the run."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as trees  # noqa: E402
import vmwin_check  # noqa: E402
import workflow_model as wf  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()
CAMERAS = 11
SAVE_CAPTION = "Save Project"
SAVE_TEXT = "Currently opened project will be closed. Would you like to save it?"
ABORT_TEXT = "Do you want to abort processing?"
ABORTED_RUN_SECONDS = 60
q = trees.quoted



def scaled_images():
    """The photographs 1024 px wide; the originals when no scaler works."""
    convert = shutil.which("convert")
    folder = check.path("images")
    os.makedirs(folder)
    for name in sorted(os.listdir(images)):
        try:
            done = subprocess.run([convert or "convert", os.path.join(images, name), "-resize", "1024x",
                                   os.path.join(folder, name)], capture_output=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            done = None
        if done is None or done.returncode != 0 or not os.path.isfile(os.path.join(folder, name)):
            print("no image scaler: the full-size photographs are used")
            shutil.rmtree(folder, ignore_errors=True)
            return images
    return folder


START = "files %s --check 0; press ID_ADD_FOLDER; wait-idle; " % q(scaled_images())


def window(part, script, timeout=240):
    """(exit code or None, seconds) of one run with its own settings."""
    settings = check.path("S-" + part.replace(" ", "-"))
    began = time.monotonic()
    result = check.vmwin_script(settings, START + script, part, timeout)
    took = time.monotonic() - began
    if result is None:
        return None, took
    if result.returncode != 0:
        check.expect(False, "%s: the run stops: %s" % (part, wf.why_stopped(result.returncode, result.stderr)))
    return result.returncode, took


def main_frame(part, name):
    """The dump's main frame node, or None (reported)."""
    dump = check.load_json(name)
    windows = (dump or {}).get("windows") or []
    frame = windows[0] if windows and windows[0].get("objectName") == "MainFrame" else None
    check.expect(frame is not None and frame.get("visible", True),
                 "%s: %s shows the main frame (got %r)" % (part, name, [w.get("objectName") for w in windows]))
    return frame


def expect_question(part, messages_file, text, answer):
    messages = check.load_json(messages_file)
    box = wf.find_message(messages, text)
    check.expect(box is not None and box.get("answer") == answer,
                 "%s: %r was asked and answered %d (got %r)" % (part, text, answer, box or messages))


# Cancel to the save question.
part = "save cancelled"
code, _ = window(part, "answer 2; press ID_APP_EXIT; dump q1.json; messages m1.json")
if code == 0:
    frame = main_frame(part, "q1.json")
    if frame is not None:
        check.expect(frame.get("quitState") == 0, "%s: quitState is 0 (got %r)" % (part, frame.get("quitState")))
    expect_question(part, "m1.json", SAVE_TEXT, 2)

# No to aborting: the alignment finishes and the frame stays; the next quit
# ends the run. A job counts as running only once the processing thread
# has begun it, so the quit waits for the alignment's first stage.
part = "processing kept"
code, _ = window(part, "answer 7; press ID_REGISTER_IMAGES; wait-progress 0; press ID_APP_EXIT; wait-idle; "
                 "dump q2.json; messages m2.json; answer 7; press ID_APP_EXIT")
if code == 0:
    frame = main_frame(part, "q2.json")
    if frame is not None:
        check.expect(frame.get("quitState") == 0, "%s: quitState is 0 (got %r)" % (part, frame.get("quitState")))
    expect_question(part, "m2.json", ABORT_TEXT, 7)
check.expect(code == 0, "%s: the second quit ends the run with exit 0 (got %r)" % (part, code))

# Yes to aborting, No to saving.
part = "processing aborted"
code, took = window(part, "press ID_REGISTER_IMAGES; wait-progress 0; answer 6; answer 7; press ID_APP_EXIT",
                    timeout=180)
check.expect(code == 0 and took <= ABORTED_RUN_SECONDS,
             "%s: the run ends with exit 0 within %d s (got %r after %.0f s)" % (part, ABORTED_RUN_SECONDS, code, took))
try:
    with open(check.path("S-" + part.replace(" ", "-"), "temp", "Veldmark.log"), errors="replace") as f:
        log = f.read()
except OSError:
    log = None
check.expect(log is not None and "Aligned " not in log,
             "%s: the alignment was aborted, not finished (log: %r)" % (part, (log or "")[-200:]))

# Yes to saving, the Save dialog cancelled: the frame stays.
part = "save dialog cancelled"
code, _ = window(part, "answer 6; files cancel; press ID_APP_EXIT; dump q3.json; messages m3.json")
if code == 0:
    frame = main_frame(part, "q3.json")
    if frame is not None:
        check.expect(frame.get("quitState") == 0, "%s: quitState is 0 (got %r)" % (part, frame.get("quitState")))
    expect_question(part, "m3.json", SAVE_TEXT, 6)

# Yes to saving with a file chosen: saved, then closed.
part = "saved"
code, _ = window(part, "answer 6; files %s q.vmproj; press ID_APP_EXIT" % q(check.work))
check.expect(code == 0, "%s: the quit ends the run with exit 0 (got %r)" % (part, code))
saved = check.path("q.vmproj")
if not os.path.isfile(saved):
    check.expect(False, "%s: q.vmproj was not written" % part)
else:
    listing = check.vmprobe_output("project-cameras", saved)
    if listing is not None:
        try:
            project = wf.parse_listing(listing)
            check.expect(len(project.inputs) == CAMERAS,
                         "%s: q.vmproj lists %d inputs (got %d)" % (part, CAMERAS, len(project.inputs)))
        except ValueError as error:
            check.expect(False, "%s: vmprobe's listing of q.vmproj is not readable (%s)" % (part, error))

check.finish()
