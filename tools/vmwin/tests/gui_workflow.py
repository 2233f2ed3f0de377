"""The person's main path through the window on fountain-P11, against the
batch and the probe run with the same settings:
  - before any input the ribbon shows Align and Start disabled and Load
    Log enabled, and a cancelled Add Images adds nothing;
  - Add Folder and Align show the processing window ("Aligning Images",
    running, a progress between 0 and 1, a line "total ..." and its four
    buttons) while the frame waits, and after it the frame is enabled
    again; the saved project lists the batch's inputs in the batch's order
    and one component of 11 cameras whose centres and point count are the
    batch's;
  - Abort, answered Yes, ends the alignment with nothing aligned and the
    frame enabled, and aligning again gives the same cameras;
  - the Registration export (a template format of the run's own program
    folder, chosen by its file type, its settings dialog answered OK) and
    the image list export write the files the batch and the probe write;
  - an image selection that is not an image list is refused with its box
    and changes nothing.
Every window run has a settings folder of its own, shared with the batch
and probe runs that it is compared with."""

import filecmp
import json
import os
import shutil
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as trees  # noqa: E402
import vmwin_check  # noqa: E402
import workflow_model as wf  # noqa: E402

check = vmwin_check.Check(__doc__)
# The runs work in the check's folder.
vmwin = os.path.abspath(check.args.vmwin)
veldmark = os.path.abspath(check.args.veldmark)
bin_folder = os.path.dirname(vmwin)
probe = os.path.join(bin_folder, "vmprobe")
images = os.path.abspath(os.path.join(check.args.data or "", "fountain-P11", "images"))
if not check.args.data or not os.path.isdir(images):
    shutil.rmtree(check.work, ignore_errors=True)
    print("no fountain-P11 photographs: skipped")
    sys.exit(vmwin_check.SKIP)

CAMERAS = 11
ALIGN_TITLE = "Aligning Images"
ABORT_QUESTION = "Do you really want to abort calculations?"
SELECTION_CAPTION = "Load image selection failed"
SELECTION_TEXT = "Unsupported format."
FORMAT = "Check cameras"
WINDOW_TIMEOUT = 240
BATCH_TIMEOUT = 240
PROBE_TIMEOUT = 120
# ctest stops the check after 300 s; the runs end before that, so that the
# check still reports and cleans up.
BUDGET_SECONDS = 270
LEAST_SECONDS = 5
# A camera's image name and centre per line.
CALIBRATION_XML = ('<?xml version="1.0"?>\n<Calibration>\n'
                   '<format desc="%s" writer="cvs" mask="*.txt"><body>'
                   '$ExportCameras($(imageName)$(imageExt) $(x:.12f) $(y:.12f) $(z:.12f)\n)'
                   '</body></format>\n</Calibration>\n' % FORMAT)
CALIBRATION_SETTINGS = ('<Configuration>\n  <entry key="calexFileFormat" value="%s"/>\n</Configuration>\n' % FORMAT)

work = check.work
q = trees.quoted
deadline = time.monotonic() + BUDGET_SECONDS
# Command names the ribbon still shows as placeholders, from the first run.
pending = set()


# --- Runs -----------------------------------------------------------------------------


def settings_env(settings, **extra):
    """The batch's and the probe's view of a window run's settings folder."""
    os.makedirs(os.path.join(settings, "machine"), exist_ok=True)
    os.makedirs(os.path.join(settings, "temp"), exist_ok=True)
    return dict(XDG_CONFIG_HOME=settings, VELDMARK_MACHINE_SETTINGS_DIR=os.path.join(settings, "machine"),
                VELDMARK_TEMP_DIR=os.path.join(settings, "temp"), **extra)


def run(what, command, timeout, **env):
    """(exit code or None when it had to be stopped or did not start,
    stdout, stderr)."""
    left = deadline - time.monotonic()
    if left < LEAST_SECONDS:
        check.expect(False, "%s did not run: the check's %d s were used up" % (what, BUDGET_SECONDS))
        return None, "", ""
    timeout = min(timeout, left)
    try:
        done = check.run(command, timeout=timeout, **env)
    except subprocess.TimeoutExpired:
        check.expect(False, "%s did not end within %d s and was stopped" % (what, timeout))
        return None, "", ""
    except OSError as error:
        check.expect(False, "%s could not start (%s)" % (what, error))
        return None, "", ""
    return done.returncode, done.stdout, done.stderr


class Window:
    """One run of `vmwin --settings-dir S -c SCRIPT`; `ok` when it ran every
    step, else its failure names what it lacked."""

    def __init__(self, part, settings, script, ribbon=None, **env):
        """`ribbon`: a `dump-ribbon` file of the script whose pending
        commands explain a failure of this run already."""
        self.part = part
        self.settings = settings
        self.code, self.stdout, self.stderr = run("%s: vmwin" % part, [vmwin, "--settings-dir", settings, "-c", script],
                                                  WINDOW_TIMEOUT, **env)
        self.ok = self.code == 0
        self.ribbon = self.load(ribbon) if ribbon else None
        if self.ribbon is not None:
            pending.update(wf.pending_commands(self.ribbon))
        if not self.ok and self.code is not None:
            reason = wf.why_stopped(self.code, self.stderr, pending)
            check.expect(False, "%s: the window run stops: %s%s" % (part, reason, self.log_tail()))

    def log_tail(self):
        if self.code != wf.CRASHED:
            return ""
        try:
            with open(os.path.join(self.settings, "temp", "Veldmark.log"), encoding="utf-8", errors="replace") as f:
                last = [line.strip() for line in f if line.strip()][-1:]
        except OSError:
            last = []
        return " (the log ends with %r)" % last[0][:200] if last else ""

    def load(self, name):
        """A JSON file the run wrote; None (and a failure when the run went
        through) when it is missing or unreadable."""
        path = os.path.join(work, name)
        if not os.path.isfile(path):
            if self.ok:
                check.expect(False, "%s: the run wrote no %s" % (self.part, name))
            else:
                print("not checked: %s (%s was not written)" % (self.part, name))
            return None
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError) as error:
            check.expect(False, "%s: %s is not readable JSON (%s)" % (self.part, name, error))
            return None


def listing(part, project, settings):
    """The probe's Listing of a project, or None (with a failure)."""
    path = os.path.join(work, project)
    if not os.path.isfile(path):
        print("not checked: %s (%s was not written)" % (part, project))
        return None
    code, out, err = run("%s: vmprobe project-cameras %s" % (part, project), [probe, "project-cameras", path],
                         PROBE_TIMEOUT, **settings_env(settings))
    if code is None:
        return None
    if code != 0:
        check.expect(False, "%s: vmprobe project-cameras %s exits %d (%s)" % (part, project, code, err.strip()[-300:]))
        return None
    try:
        return wf.parse_listing(out)
    except ValueError as error:
        check.expect(False, "%s: vmprobe's listing of %s is not readable (%s)" % (part, project, error))
        return None


def expect_same_project(part, reference, reference_name, project, project_name):
    if reference is None or project is None:
        return
    for difference in wf.same_inputs(reference, project) + wf.same_cameras(reference, project, CAMERAS):
        check.expect(False, "%s: %s differs from %s: %s" % (part, project_name, reference_name, difference))


def expect_problems(part, what, problems):
    for problem in problems:
        check.expect(False, "%s: %s: %s" % (part, what, problem))


def same_file(part, got, want):
    a, b = os.path.join(work, got), os.path.join(work, want)
    if not os.path.isfile(a):
        check.expect(False, "%s: the window wrote no %s" % (part, got))
        return
    if os.path.isfile(b):
        check.expect(filecmp.cmp(a, b, shallow=False), "%s: %s is not byte-identical to %s" % (part, got, want))


def line_count(name):
    path = os.path.join(work, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return len([line for line in f.read().splitlines() if line.strip()])


# --- Before any input --------------------------------------------------------------


def before_any_input():
    part = "wrong inputs"
    settings = check.path("S-start")
    window = Window(part, settings, "dump-ribbon r0.json; files cancel; press ID_ADD_IMAGES; wait-idle; "
                    "dump x.json; dump-ribbon r1.json", ribbon="r0.json")
    ribbon = window.ribbon
    if ribbon is None:
        return
    for name, want in (("ID_REGISTER_IMAGES", "disabled"), ("ID_START", "disabled"), ("ID_LOAD_LOG", "enabled")):
        got = wf.ribbon_state(ribbon, name)
        why = " (it is still a pending placeholder)" if name in pending else ""
        check.expect(got == want, "%s: before any input %s is %s, not %s%s" % (part, name, got, want, why))
    if not window.ok:
        if "ID_ADD_IMAGES" in pending:
            print("not checked: the cancelled Add Images (ID_ADD_IMAGES is still pending)")
        return
    dump = window.load("x.json")
    after = window.load("r1.json")
    if dump is not None:
        dialogs = [d for d in dump.get("dialogs") or [] if d.get("kind") == "open"]
        check.expect(len(dialogs) == 1 and dialogs[0].get("answer") is None,
                     "%s: Add Images shows one Open dialog, cancelled (got %r)" % (part, dump.get("dialogs")))
        check.expect(not dump.get("messages"), "%s: a cancelled Add Images shows no box (got %r)" %
                     (part, dump.get("messages")))
    if after is not None:
        for name in ("ID_REGISTER_IMAGES", "ID_FILE_SAVE_AS"):
            check.expect(wf.ribbon_state(after, name) == "disabled",
                         "%s: after a cancelled Add Images %s is %s, so an input was added" %
                         (part, name, wf.ribbon_state(after, name)))


# --- The batch's project -----------------------------------------------------------


def batch_project():
    settings = check.path("S-batch")
    code, _, err = run("the batch", [veldmark, "-addFolder", images, "-align", "-save", "f.vmproj", "-quit"],
                       BATCH_TIMEOUT, **settings_env(settings))
    if code is not None:
        check.expect(code == 0, "the batch aligns and saves f.vmproj (exit %d: %s)" % (code, err.strip()[-300:]))
    reference = listing("the batch", "f.vmproj", settings)
    if reference is not None:
        counts = [c.camera_count for c in reference.components]
        check.expect(len(reference.inputs) == CAMERAS and counts == [CAMERAS],
                     "the batch's project has %d inputs and one component of %d cameras (got %d, %r)" %
                     (CAMERAS, CAMERAS, len(reference.inputs), counts))
    return reference


# --- Align from the window -----------------------------------------------------------


def align_from_window(reference):
    part = "align from the window"
    settings = check.path("S-align")
    window = Window(part, settings, "files %s --check 0; press ID_ADD_FOLDER; wait-idle; press ID_REGISTER_IMAGES; "
                    "wait-progress 0.05; dump a.json; wait-idle; tick 3000; dump b.json; files %s w.vmproj; "
                    "press ID_FILE_SAVE_AS; wait-idle" % (q(images), q(work)))
    running = window.load("a.json")
    if running is not None:
        expect_problems(part, "a.json's processing window", wf.processing_window_problems(running, ALIGN_TITLE))
    ended = window.load("b.json")
    if ended is not None:
        expect_problems(part, "b.json", wf.idle_frame_problems(ended))
    saved = listing(part, "w.vmproj", settings)
    expect_same_project(part, reference, "f.vmproj", saved, "w.vmproj")
    return saved


# --- Cancel and align again ----------------------------------------------------------


def cancel_and_align_again(reference, reference_name):
    part = "cancel and align again"
    settings = check.path("S-cancel")
    window = Window(part, settings, "files %s --check 0; press ID_ADD_FOLDER; wait-idle; press ID_REGISTER_IMAGES; "
                    "wait-progress 0.2; answer 6; click @processingAbort; wait-idle; tick 3000; messages m.json; "
                    "dump c.json; files %s c.vmproj; press ID_FILE_SAVE_AS; wait-idle; press ID_REGISTER_IMAGES; "
                    "wait-idle; files %s d.vmproj; press ID_FILE_SAVE_AS; wait-idle" % (q(images), q(work), q(work)))
    messages = window.load("m.json")
    if messages is not None:
        box = wf.find_message(messages, ABORT_QUESTION)
        check.expect(box is not None and box.get("answer") == 6,
                     "%s: m.json holds %r answered 6 (got %r)" % (part, ABORT_QUESTION, box or messages))
    ended = window.load("c.json")
    if ended is not None:
        expect_problems(part, "c.json", wf.idle_frame_problems(ended))
    cancelled = listing(part, "c.vmproj", settings)
    if cancelled is not None:
        check.expect(len(cancelled.inputs) == CAMERAS and not cancelled.components,
                     "%s: c.vmproj keeps %d inputs and no component (got %d inputs, %d components)" %
                     (part, CAMERAS, len(cancelled.inputs), len(cancelled.components)))
    again = listing(part, "d.vmproj", settings)
    expect_same_project(part, reference, reference_name, again, "d.vmproj")


# --- Exports ----------------------------------------------------------------------------


def program_folder():
    """A program folder of the build's files with its own calibration.xml."""
    folder = check.path("program")
    os.makedirs(folder)
    for entry in os.listdir(bin_folder):
        if entry != "calibration.xml":
            os.symlink(os.path.join(bin_folder, entry), os.path.join(folder, entry))
    with open(os.path.join(folder, "calibration.xml"), "w") as f:
        f.write(CALIBRATION_XML)
    with open(check.path("cfg.xml"), "w") as f:
        f.write(CALIBRATION_SETTINGS)
    return folder + "/"


def exports(project):
    part = "exports"
    settings = check.path("S-exports")
    env = dict(VELDMARK_PROGRAM_DIR=program_folder())
    opened = "open %s; " % q(os.path.join(work, project))
    window = Window(part + " (registration)", settings, opened + "files %s cams.txt --type 0; "
                    "press ID_EXPORT_CALIBRATION; button \"OK\"; wait-idle; messages e.json" % q(work), **env)
    code, _, err = run("%s: the batch's registration export" % part,
                       [veldmark, "-load", project, "-exportRegistration", "cfg.xml", "cams2.txt", "-quit"],
                       BATCH_TIMEOUT, **settings_env(settings, **env))
    if code is not None:
        check.expect(code == 0 and line_count("cams2.txt") == CAMERAS,
                     "%s: the batch exports %d camera lines to cams2.txt (exit %s, %s lines: %s)" %
                     (part, CAMERAS, code, line_count("cams2.txt"), err.strip()[-300:]))
    if window.ok:
        same_file(part, "cams.txt", "cams2.txt")
        if not os.path.isfile(check.path("cams.txt")):
            print("the registration export's boxes: %r" % (window.load("e.json"),))

    window = Window(part + " (image list)", settings, opened + "files %s l.imagelist; press ID_EXPORT_IMAGELIST; "
                    "wait-idle" % q(work), **env)
    code, out, err = run("%s: vmprobe image-list-export" % part, [probe, "image-list-export", project, "l2.imagelist"],
                         PROBE_TIMEOUT, **settings_env(settings, **env))
    if code is not None:
        check.expect(code == 0 and line_count("l2.imagelist") == CAMERAS,
                     "%s: the probe lists %d images in l2.imagelist (exit %s, %s lines: %s)" %
                     (part, CAMERAS, code, line_count("l2.imagelist"), (out + err).strip()[-300:]))
    if window.ok:
        same_file(part, "l.imagelist", "l2.imagelist")


# --- A wrong image selection ------------------------------------------------------------


def wrong_selection(reference, project):
    part = "wrong inputs"
    settings = check.path("S-selection")
    # Names of the project's images, but not in an image list.
    with open(check.path("sel.txt"), "w") as f:
        f.write("".join(os.path.basename(p) + "\n" for p in (reference.inputs[:3] if reference else [])))
    window = Window(part, settings, "open %s; files %s sel.txt; press ID_LOAD_IMAGE_SELECTION; wait-idle; "
                    "messages m4.json; files %s s.vmproj; press ID_FILE_SAVE_AS; wait-idle" %
                    (q(os.path.join(work, project)), q(work), q(work)))
    messages = window.load("m4.json")
    if messages is not None:
        check.expect(wf.find_message(messages, SELECTION_TEXT, SELECTION_CAPTION) is not None,
                     "%s: sel.txt shows %r with caption %r (got %r)" % (part, SELECTION_TEXT, SELECTION_CAPTION,
                                                                        messages))
    saved = listing(part, "s.vmproj", settings)
    expect_same_project(part, reference, project, saved, "s.vmproj")


def main():
    for program in (vmwin, veldmark, probe):
        if not os.access(program, os.X_OK):
            check.expect(False, "%s is not built (the check needs vmwin, Veldmark and vmprobe)" % program)
            return
    before_any_input()
    reference = batch_project()
    if reference is None:
        return
    saved = align_from_window(reference)
    # The window's own project is the one the later parts work on; without
    # it they take the batch's, which it has to equal.
    project, project_listing = ("w.vmproj", saved) if saved is not None else ("f.vmproj", reference)
    if saved is None:
        print("w.vmproj is missing: the later parts use the batch's f.vmproj")
    cancel_and_align_again(project_listing, project)
    exports(project)
    wrong_selection(project_listing, project)


try:
    main()
except Exception:  # the check's own fault: shown, counted, cleaned up
    traceback.print_exc()
    check.expect(False, "the check stopped on an unexpected error (above)")
if check.failures:
    print("%d failure(s)" % len(check.failures))
    # The settings folders hold feature caches: kept only when asked for.
    if os.environ.get("VMWIN_KEEP_WORK"):
        print("work folder kept: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1)
check.finish()
