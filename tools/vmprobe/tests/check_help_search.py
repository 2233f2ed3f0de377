#!/usr/bin/env python3
"""Outside check of `vmprobe help-search`.

Writes a help folder of XHTML pages (an XML declaration and a doctype each)
below a temporary program folder and reads the probe's result text with
xml.etree:
- "alignment" finds align.htm ("Camera Alignment": title and body) before
  start.htm ("Getting Started": the body once), each entry holding exactly
  file, title, extract and highlight, the extract about 240 characters
  around the word, the highlight the query; two searches build one index;
- the subfolder page as appbasics/cameradb.htm, Notes.HTM and the page with
  a UTF-8 byte-order mark are found by their words; words only in excluded
  divisions (footer, navigation, without class), the script, a text file
  or the ignored page find nothing; "Camera" finds exactly the two pages
  whose titles hold it;
- page 1 of the two "alignment" results is event 0x8000FFFF without text;
  without the ignore list every search is a failure event without text; a
  broken page walked last changes none of this;
- a page that breaks after its first section, walked right before
  Notes.HTM, and Notes.HTM share a word: two results, one per page,
  Notes.HTM titled "Notes".
The check's own words are verified to share no trigram with any other
indexed text, so the trigram index cannot find them by accident.
Usage: check_help_search.py VMPROBE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

probe = sys.argv[1]
work = tempfile.mkdtemp(prefix="vm_help_search_")
program = os.path.join(work, "program")
help_dir = os.path.join(program, "help")
env = dict(os.environ, VELDMARK_PROGRAM_DIR=program, VELDMARK_TEMP_DIR=work,
           VELDMARK_MACHINE_DATA=os.path.join(work, "data"))
failures = []

UNIQUE = {
    "db": "vozzub", "notes": "qexwib", "bom": "jufpoq", "footer": "fuvqik", "nav": "navqir",
    "plain": "plokdu", "script": "scrivbo", "text": "tixvar", "ignored": "wobtek", "shared": "pyxolt",
    "lost": "hyklox",
}
FILLER = ("Each photo is matched with its neighbours and tie points are measured in every pair. "
          "The solver then refines positions, lens values and rotations until the residuals are small. ")

HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n'
        '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" '
        '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">\n'
        '<html xmlns="http://www.w3.org/1999/xhtml"><head><meta charset="utf-8"/>'
        '<title>Help</title></head>\n<body>\n')
TAIL = "</body></html>\n"


def section(title, paragraphs):
    heading = f"<h1>{title}</h1>" if title else ""
    body = "".join(f"<p>{p}</p>\n" for p in paragraphs)
    return f'<div class="head">{heading}\n{body}</div>\n'


# Each page: (relative path, bytes, indexed texts or None when not indexed).
PAGES = [
    ("align.htm",
     HEAD + '<div class="navigation"><p>Menu ' + UNIQUE["nav"] + '</p></div>\n'
     + section("Camera Alignment", [
         "The alignment of the photos comes first. " + FILLER * 2,
         "After alignment <br/> the sparse cloud is shown <img src=\"cloud.png\" alt=\"cloud\"/> in the view."])
     + '<div><p>Plain block ' + UNIQUE["plain"] + '</p></div>\n'
     + '<script type="text/javascript">if (a < b) { show("' + UNIQUE["script"] + '"); }</script>\n'
     + '<div class="footer"><p>Footer ' + UNIQUE["footer"] + '</p></div>\n' + TAIL,
     ["Camera Alignment", "The alignment of the photos comes first. " + FILLER * 2,
      "After alignment the sparse cloud is shown in the view."]),
    ("start.htm", HEAD + section("Getting Started", ["Begin with photo import, then run the alignment."]) + TAIL,
     ["Getting Started", "Begin with photo import, then run the alignment."]),
    ("appbasics/cameradb.htm",
     HEAD + section("Camera Database", ["Lens data for known bodies: " + UNIQUE["db"] + "."]) + TAIL,
     ["Camera Database", "Lens data for known bodies: " + UNIQUE["db"] + "."]),
    ("Notes.HTM",
     HEAD + section("Notes", ["Short notes " + UNIQUE["notes"] + " and " + UNIQUE["shared"] + "."]) + TAIL,
     ["Notes", "Short notes " + UNIQUE["notes"] + " and " + UNIQUE["shared"] + "."]),
    ("bom.htm", "\ufeff" + HEAD + section("Order Mark", ["Marked file " + UNIQUE["bom"] + "."]) + TAIL,
     ["Order Mark", "Marked file " + UNIQUE["bom"] + "."]),
    ("ignored.htm", HEAD + section("Hidden Page", ["Listed " + UNIQUE["ignored"] + "."]) + TAIL, None),
    ("readme.txt", HEAD + section("Readme", ["Plain " + UNIQUE["text"] + "."]) + TAIL, None),
    # Breaks in its second section: the first stays in the index.
    ("Mbreak.htm",
     HEAD + section("Halfway", ["Kept " + UNIQUE["shared"] + "."])
     + '<div class="head"><p>Dropped ' + UNIQUE["lost"] + "</p></span>\n" + TAIL,
     ["Halfway", "Kept " + UNIQUE["shared"] + "."]),
]
BROKEN_LAST = ("zzz_broken.htm", HEAD + '<div class="head"><p>Broken words</div>\n' + TAIL)
IGNORE_LIST = "\\ignored.htm\n"


def trigrams(text):
    keys = set()
    for word in text.replace("'", " ").replace("-", " ").split():
        word = word.upper()
        if len(word) < 3:
            keys.add(word)
        keys.update(word[i:i + 3] for i in range(len(word) - 2))
    return keys


def verify_own_data():
    indexed = [(path, " ".join(texts)) for path, _, texts in PAGES if texts]
    for name, word in UNIQUE.items():
        mine = trigrams(word)
        for path, text in indexed:
            others = trigrams(text.replace(word, " "))
            if mine & others:
                sys.exit(f"check data: {word} shares {sorted(mine & others)} with {path}")
    for query, pages in (("camera", {"align.htm", "appbasics/cameradb.htm"}),
                         ("alignment", {"align.htm", "start.htm"})):
        for path, text in indexed:
            if (trigrams(query) & trigrams(text)) and path not in pages and path != "Mbreak.htm":
                sys.exit(f"check data: {query} reaches {path}")
            if path == "Mbreak.htm" and trigrams(query) & trigrams(text):
                sys.exit(f"check data: {query} reaches {path}")


def write_folder(with_ignore_list=True, with_broken=True):
    shutil.rmtree(help_dir, ignore_errors=True)
    os.makedirs(os.path.join(help_dir, "appbasics"))
    for path, content, _ in PAGES:
        with open(os.path.join(help_dir, path), "wb") as f:
            f.write(content.encode("utf-8"))
    if with_broken:
        with open(os.path.join(help_dir, BROKEN_LAST[0]), "wb") as f:
            f.write(BROKEN_LAST[1].encode("utf-8"))
    if with_ignore_list:
        with open(os.path.join(help_dir, "searchIgnoreFileList.txt"), "wb") as f:
            f.write(IGNORE_LIST.encode("utf-8"))


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def run(query, *options):
    done = subprocess.run([probe, "help-search", query, *options], env=env, capture_output=True, timeout=300)
    if done.returncode != 0:
        failures.append(f"help-search {query} {options}: exit {done.returncode}: {done.stderr[-400:]!r}")
    return done.stdout.decode("utf-8")


def split_events(output):
    """[(code, text or None)] and the trailing lines after the last text."""
    events = []
    rest = []
    lines = output.splitlines(keepends=True)
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("event 0x"):
            code = int(line[len("event 0x"):].strip(), 16)
            i += 1
            text = None
            if i < len(lines) and lines[i].startswith("<searchResult"):
                start = i
                while i < len(lines) and not lines[i].startswith("</searchResult>"):
                    i += 1
                i += 1
                text = "".join(lines[start:i])
            events.append((code, text))
        else:
            rest.append(line.strip())
            i += 1
    return events, rest


def entries_of(what, text):
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        failures.append(f"{what}: not well-formed ({error}): {text[:200]!r}")
        return []
    expect(f"{what} root", root.tag, "searchResult")
    found = []
    for entry in root:
        expect(f"{what} entry tag", entry.tag, "entry")
        expect(f"{what} entry fields", [child.tag for child in entry], ["file", "title", "extract", "highlight"])
        found.append({child.tag: child.text or "" for child in entry})
    return found


def search(query, *options):
    events, _ = split_events(run(query, *options))
    if len(events) != 1:
        failures.append(f"{query}: {len(events)} events")
        return None, []
    code, text = events[0]
    return code, entries_of(query, text) if text is not None else None


verify_own_data()
write_folder()

# The two pages of "alignment", in order, and one index for two searches.
output = run("alignment", "--twice")
events, rest = split_events(output)
expect("alignment --twice events", [code for code, _ in events], [0, 0])
expect("alignment --twice builds", rest, ["index builds 1"])
if len(events) == 2:
    expect("alignment twice same text", events[0][1], events[1][1])
    entries = entries_of("alignment", events[0][1] or "")
    expect("alignment files", [e["file"] for e in entries], ["align.htm", "start.htm"])
    expect("alignment titles", [e["title"] for e in entries], ["Camera Alignment", "Getting Started"])
    for e in entries:
        expect(f"alignment highlight {e['file']}", e["highlight"], "alignment")
        if "alignment" not in e["extract"].lower():
            failures.append(f"alignment extract of {e['file']} lacks the word: {e['extract']!r}")
    if entries:
        if not 230 <= len(entries[0]["extract"]) <= 240:
            failures.append(f"align.htm extract is {len(entries[0]['extract'])} characters")
alignment_output = output

# Pages found by their own words; excluded text finds nothing.
for word, wanted in ((UNIQUE["db"], [("appbasics/cameradb.htm", "Camera Database")]),
                     (UNIQUE["notes"], [("Notes.HTM", "Notes")]),
                     (UNIQUE["bom"], [("bom.htm", "Order Mark")])):
    code, entries = search(word)
    expect(f"{word} code", code, 0)
    expect(f"{word} results", [(e["file"], e["title"]) for e in entries or []], wanted)
for key in ("footer", "nav", "plain", "script", "text", "ignored", "lost"):
    code, entries = search(UNIQUE[key])
    expect(f"{key} word code", code, 0)
    expect(f"{key} word results", entries, [])
code, entries = search("Camera")
expect("Camera code", code, 0)
expect("Camera files", sorted(e["file"] for e in entries or []), ["align.htm", "appbasics/cameradb.htm"])

# A page beyond the results.
events, _ = split_events(run("alignment", "--page", "1"))
expect("alignment page 1", events, [(0x8000FFFF, None)])

# Two pages, one per file, although the first broke after its first section.
code, entries = search(UNIQUE["shared"])
expect("shared word code", code, 0)
expect("shared word results", sorted((e["file"], e["title"]) for e in entries or []),
       [("Mbreak.htm", "Halfway"), ("Notes.HTM", "Notes")])

# Without the broken last page nothing changes.
write_folder(with_broken=False)
expect("alignment without the broken page", run("alignment", "--twice"), alignment_output)

# Without the ignore list every search fails, without text.
write_folder(with_ignore_list=False)
events, rest = split_events(run("alignment", "--twice"))
expect("no ignore list: texts", [text for _, text in events], [None, None])
if len(events) != 2 or any(code < 0x80000000 for code, _ in events):
    failures.append(f"no ignore list: events {events!r}")
expect("no ignore list: builds", rest, ["index builds 0"])

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("help-search outside check passed")
