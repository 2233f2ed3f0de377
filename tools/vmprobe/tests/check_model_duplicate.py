#!/usr/bin/env python3
"""Outside check of `vmprobe model-doc duplicate`: model tool job 29 on a
textured model of a real project file, and its cancel.

The copy must be a new model of the same component with every property of
the source but its own name ("Model N", never the source's), the same
geometry (compared through `model-doc ply`), stored entries of its own for
every entry of the source (parts and texture pages under new ids), and the
job's stages 29 and 8262; a cancel at the first progress report must leave
no stored entry and no new model.

usage: check_model_duplicate.py VMPROBE WORKDIR"""

import os
import shutil
import subprocess
import sys

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(vmprobe, *args):
    done = subprocess.run([vmprobe] + [str(a) for a in args], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout


def lines_with(out, tag):
    return [l.split(" ", 1)[1] for l in out.splitlines() if l.split(" ", 1)[0] == tag]


def main():
    vmprobe, work = sys.argv[1:3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    project = os.path.join(work, "p.vmproj")
    code, _ = run(vmprobe, "project-file", "create", project, "--component", "3:20:1")
    check(code == 0, "project created")
    code, out = run(vmprobe, "model-doc", "add", project, "--name", "Original", "--pages", "2", "--images", "1",
                    "--complete")
    check(code == 0, "model added")

    # A cancel first: nothing of a copy may stay.
    code, out = run(vmprobe, "model-doc", "duplicate", project, 0, 0, "--cancel")
    check(code == 1 and "result 0x80004004" in out.splitlines(), "cancel ends with E_ABORT: %r" % out[-200:])
    store = lines_with(out, "store-entries")
    check(len(store) == 1 and store[0].split()[0] == store[0].split()[1], "cancel leaves the store as it was")
    check(not lines_with(out, "copy-entry") and not lines_with(out, "index"), "cancel makes no copy")
    code, dump = run(vmprobe, "model-doc", "dump", project)
    check(dump.count('"name"') == 1, "one model after the cancel")

    code, out = run(vmprobe, "model-doc", "duplicate", project, 0, 0, "--set-double", "sm_texelSize", "0.0625",
                    "--set-double", "sm_unwrappedArea", "99.5")
    check(code == 0 and "result 0x00000000" in out.splitlines(), "duplicate succeeds")
    stages = lines_with(out, "stages")
    check(stages and stages[0].split()[:1] == ["1D"] and "2046" in stages[0].split(), "stages 29 then 8262: %r" % stages)
    check(lines_with(out, "index") == ["1"], "the copy is model 1 of the component")
    model = lines_with(out, "model")
    check(len(model) == 1 and model[0].startswith("Model ") and "Original" not in model[0],
          "the copy keeps its own name: %r" % model)
    props = dict(l.split(" ", 1) for l in lines_with(out, "prop"))
    source = dict(l.split(" ", 1) for l in lines_with(out, "source-prop"))
    check(props.pop("sm_name", None) == model[0].split(" parts")[0] if model else False, "sm_name is the copy's name")
    check(source.pop("sm_name", None) == "Original", "the source keeps its name")
    check(props == source and props.get("sm_texelSize") == "0.0625" and props.get("sm_unwrappedArea") == "99.5",
          "every other property copied: %r / %r" % (props, source))
    src_entries = lines_with(out, "source-entry")
    copy_entries = lines_with(out, "copy-entry")
    check(len(src_entries) == 8 and len(copy_entries) == len(src_entries), "an entry of its own for each of the source")
    check(sorted(e.split()[0] for e in src_entries) == sorted(e.split()[0] for e in copy_entries),
          "the same kinds of entries")
    check(not set(e.split()[1] for e in src_entries) & set(e.split()[1] for e in copy_entries),
          "the copy's entries are under new ids (its pages too)")
    store = lines_with(out, "store-entries")
    if store:
        before, after = (int(x) for x in store[0].split())
        check(after - before == len(copy_entries), "the store grew by the copy's entries (%s)" % store[0])

    # Same geometry, and both models in the saved project.
    a = os.path.join(work, "a.ply")
    b = os.path.join(work, "b.ply")
    code_a, out_a = run(vmprobe, "model-doc", "ply", project, 0, 0, a)
    code_b, out_b = run(vmprobe, "model-doc", "ply", project, 0, 1, b)
    check(code_a == 0 and code_b == 0, "both models readable after the save")
    if code_a == 0 and code_b == 0:
        check(open(a, "rb").read() == open(b, "rb").read(), "the copy's geometry equals the source's")
        check(out_a.split(" parts")[1] == out_b.split(" parts")[1], "same parts, counts and clean mark")
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("model duplicate: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
