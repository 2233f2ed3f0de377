"""The report export from the window, against the probe's report of the
same project and descriptor:
  - Export Report asks for the file, then shows the template page
    ("reportTemplatePage") over the window: its text holds the title
    "Export Report", the three templates' names of the program folder's
    "report.xml" and, while the pointer rests on "First", that template's
    hint "Counts only.";
  - a click on "Second" writes the report of the second template into
    the chosen "r#1.html", byte for byte the probe's, and opens it once in
    the desktop's browser by its percent-encoded address (…/r%231.html);
  - a page closed with Escape writes no report;
  - without a "report.xml" the command says why in a box captioned
    "Export Report" and shows no page."""

import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import project_tree_model as trees  # noqa: E402
import six_camera_scene as scene  # noqa: E402
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
q = trees.quoted
TITLE = "Export Report"
HINT = "Counts only."
NAMES = ("First", "Second", "Third")
BODIES = (
    "<hint>%s</hint><body>first $ExportProjectInfo($(imageCount))</body>" % HINT,
    "<body>&lt;html&gt;&lt;body&gt;&lt;p&gt;$ExportProjectInfo(images $(imageCount), components "
    "$(componentCount))&lt;/p&gt;\n$IterateImages($(inputImageName)$(inputImageExt) $(inputWidth)x$(inputHeight)\n)"
    "&lt;/body&gt;&lt;/html&gt;\n</body>",
    "<hint strId=\"0\">The third.</hint><body>third</body>",
)
REPORT_XML = ('<?xml version="1.0" encoding="UTF-8"?>\n<Report>\n' +
              "".join('<format desc="%s" writer="html" mask="*.html">%s</format>\n' % (n, b)
                      for n, b in zip(NAMES, BODIES)) + "</Report>\n")


def page_text(dump):
    """The text of the template page's browser in a dump, or None."""
    page = vmwin_check.find((dump or {}).get("windows") or [], "reportTemplatePage")
    if page is None:
        return None
    return "\n".join(node.get("text") or "" for node in vmwin_check.walk(page))


def same_bytes(got, want):
    try:
        with open(got, "rb") as a, open(want, "rb") as b:
            return a.read() == b.read()
    except OSError:
        return False


def chosen_template(project, program, opener, record):
    out = check.path("OUT")
    os.makedirs(out, exist_ok=True)
    settings = check.path("S")
    path = os.pathsep.join([opener, os.environ.get("PATH", "")])
    script = ("open %s; files %s %s; press ID_EXPORT_REPORT; hover-link First; dump %s; link Second; wait-idle; "
              "files %s r2.html; press ID_EXPORT_REPORT; key @reportTemplatePage Escape; wait-idle" %
              (q(project), q(out), q("r#1.html"), q(check.path("r.json")), q(out)))
    result = check.run([check.args.vmwin, "--settings-dir", settings, "--gl-samples", "0", "-c", script],
                       timeout=300, VELDMARK_PROGRAM_DIR=program, PATH=path)
    check.expect(result.returncode == 0, "the report run ends cleanly (got %d: %s)" %
                 (result.returncode, result.stderr.strip()[-400:]))
    text = page_text(check.load_json("r.json"))
    check.expect(text is not None, "r.json shows the page \"reportTemplatePage\"")
    for wanted in (TITLE,) + NAMES + (HINT,):
        check.expect(text is not None and wanted in text, "the page's text holds %r (got %r)" % (wanted, text))
    reference = check.path("REF")
    os.makedirs(reference, exist_ok=True)
    probed = check.vmprobe_output("report", project, "--template", "1", "--out", os.path.join(reference, "r.html"),
                                  "--descriptor", os.path.join(program, "report.xml"))
    if probed is not None:
        check.expect(same_bytes(os.path.join(out, "r#1.html"), os.path.join(reference, "r.html")),
                     "OUT/r#1.html is the probe's report of the second template")
    calls = scene.opened_calls(record)
    wanted = "file://" + os.path.join(out, "r%231.html")
    check.expect(calls == [wanted], "the report opens once by %s (got %r)" % (wanted, calls))
    check.expect(not os.path.exists(os.path.join(out, "r2.html")), "a page closed with Escape writes no r2.html")


def no_descriptor(project, opener, record):
    program = scene.program_folder(check, {"report.xml": None}, name="prog-broken")
    out = check.path("OUT-broken")
    os.makedirs(out, exist_ok=True)
    path = os.pathsep.join([opener, os.environ.get("PATH", "")])
    script = ("open %s; files %s r3.html; press ID_EXPORT_REPORT; wait-idle; messages %s; dump %s" %
              (q(project), q(out), q(check.path("m.json")), q(check.path("d.json"))))
    before = len(scene.opened_calls(record))
    result = check.run([check.args.vmwin, "--settings-dir", check.path("S-broken"), "--gl-samples", "0", "-c",
                        script], timeout=300, VELDMARK_PROGRAM_DIR=program, PATH=path)
    check.expect(result.returncode == 0, "the run without a descriptor ends cleanly (got %d: %s)" %
                 (result.returncode, result.stderr.strip()[-400:]))
    messages = check.load_json("m.json")
    boxes = [m for m in (messages or []) if m.get("caption") == TITLE]
    check.expect(len(boxes) == 1 and (boxes[0].get("text") or "").strip() != "",
                 "a missing report.xml is told in one box captioned %r (got %r)" % (TITLE, messages))
    check.expect(page_text(check.load_json("d.json")) is None, "no template page without report.xml")
    check.expect(not os.path.exists(os.path.join(out, "r3.html")) and len(scene.opened_calls(record)) == before,
                 "a missing report.xml writes and opens nothing")


def main():
    scene.require_tools(check)
    if not scene.make_project(check):
        check.finish()
    project = check.path("p.vmproj")
    program = scene.program_folder(check, {"report.xml": REPORT_XML})
    opener, record = scene.recording_opener(check)
    for part in (lambda: chosen_template(project, program, opener, record),
                 lambda: no_descriptor(project, opener, record)):
        try:
            part()
        except Exception:  # one part's fault must not hide the others'
            check.expect(False, traceback.format_exc())
    check.finish()


main()
