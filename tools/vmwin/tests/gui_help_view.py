"""The help view through vmwin: a page that a command asks for opens inside
the help folder and becomes the history's top; the search box's results
equal those of `vmprobe help-search`, in order; a page outside the help
folder is refused and a missing one shows its message, the history left as
it was."""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
vmwin = check.args.vmwin
bin_folder = os.path.dirname(os.path.abspath(vmwin))

PAGES = {
    "start.htm": "<html><head><title>Start</title></head><body><h1>Start</h1><p>Welcome.</p></body></html>",
    "tools/clipbox.htm": "<html><body><h1>Clipping box</h1><p>The clipping box limits the region "
                         "that is reconstructed.</p></body></html>",
    "tools/region.htm": "<html><body><h1>Region</h1><p>A box around the model: the clipping "
                        "box of the reconstruction.</p></body></html>",
    "tools/other.htm": "<html><body><h1>Other</h1><p>Nothing about that here.</p></body></html>",
}


def program_folder():
    """The build's programs beside a help folder of fixture pages."""
    folder = check.path("program")
    os.makedirs(folder)
    for entry in os.listdir(bin_folder):
        if entry != "help":
            os.symlink(os.path.join(bin_folder, entry), os.path.join(folder, entry))
    for name, text in PAGES.items():
        path = os.path.join(folder, "help", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    with open(os.path.join(folder, "help", "searchIgnoreFileList.txt"), "w") as f:
        f.write("start.htm\n")
    return folder + "/"


def find_help_view(dump):
    for window in dump["windows"]:
        for node in vmwin_check.walk(window):
            if "HelpView" in node and node.get("objectName") == "HelpViewClient" and node["visible"]:
                return node["HelpView"]
    return None


env = dict(VELDMARK_PROGRAM_DIR=program_folder())
script = ("layout 6; view 1 help; help-page ./tools/clipbox.htm; dump h1.json; "
          "type @helpSearchBox \"clipping box\"; key @helpSearchBox Return; wait-idle; dump h2.json; "
          "help-page ./../../etc/passwd; help-page ./tools/missing.htm; dump h3.json")
result = check.run([vmwin, "--settings-dir", "S", "--gl-samples", "0", "-c", script], **env)
check.expect(result.returncode == 0, "the help run exits 0 (got %d: %s)" % (result.returncode, result.stderr))

h1 = check.load_json("h1.json")
h2 = check.load_json("h2.json")
h3 = check.load_json("h3.json")
view1 = find_help_view(h1) if h1 else None
check.expect(view1 is not None, "h1 shows the help view")
if view1 is not None:
    check.expect(view1["location"] == "tools/clipbox.htm", "h1: the location (got %r)" % view1["location"])
    check.expect(view1["history"][-1:] == ["tools/clipbox.htm"],
                 "h1: the page is the history's top (got %r)" % view1["history"])

expected = None
try:
    probe_run = check.run([check.vmprobe, "help-search", "clipping box"], **env)
    check.expect(probe_run.returncode == 0, "vmprobe help-search runs (got %d: %s)" %
                 (probe_run.returncode, probe_run.stderr.strip()[-300:]))
    text = probe_run.stdout
    body = text[text.find("<searchResult"):] if "<searchResult" in text else ""
    body = body.rstrip("\x00\n")
    if body:
        root = ElementTree.fromstring(body)
        expected = [{field: (entry.findtext(field) or "") for field in ("file", "title", "extract", "highlight")}
                    for entry in root.findall("entry")]
except Exception as error:  # noqa: BLE001 - reported as a failed check
    check.expect(False, "vmprobe help-search's text reads as XML (%s)" % error)

view2 = find_help_view(h2) if h2 else None
check.expect(view2 is not None, "h2 shows the help view")
if view2 is not None and expected is not None:
    check.expect(len(expected) > 0, "the search finds the clipping box page")
    check.expect(view2["results"] == expected,
                 "h2: the results equal vmprobe's, in order (got %r, want %r)" % (view2["results"], expected))
    check.expect(view2["resultCode"] == 0, "h2: the search succeeded (got %r)" % view2["resultCode"])

view3 = find_help_view(h3) if h3 else None
check.expect(view3 is not None, "h3 shows the help view")
if view3 is not None and view1 is not None:
    check.expect(view3["location"] == "tools/clipbox.htm", "h3: the outside and the missing page left the location")
    check.expect(view3["history"] == view1["history"], "h3: the history unchanged (got %r)" % view3["history"])
    page = [node for window in h3["windows"] for node in vmwin_check.walk(window)
            if node.get("objectName") == "pageBrowser" and node["visible"]]
    texts = " ".join(node.get("text") or "" for node in page)
    check.expect("The help page could not be found." in texts,
                 "h3: the missing page's message is shown (got %r)" % texts[:200])
    check.expect(not re.search(r"root:.*:0:0:", texts), "h3: nothing of /etc/passwd is shown")

check.finish()
