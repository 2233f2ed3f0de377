#!/usr/bin/env python3
"""Outside check of `vmprobe sfm-run-trace`.

A model of the align run and the ground-control re-run, written from their
step lists, produces the expected trace for each script; the probe's trace
must agree line for line. Scripts: every step failing in turn, S_FALSE
constraints, an import answering 1, merge-first before and after
registration, E_ABORT inside the stages, preset 1, and the re-run with and
without inputs. Usage: check_sfm_run_trace.py VMPROBE
"""
import subprocess
import sys

E_FAIL = 0x80004005
E_ABORT = 0x80004004
IMPORT = 0x10000


def failed(code):
    return code & 0x80000000 != 0


class Script:
    def __init__(self, codes):
        self.codes = codes
        self.calls = {}
        self.trace = []

    def call(self, name, index=None):
        n = self.calls.get(name, 0)
        self.calls[name] = n + 1
        codes = self.codes.get(name, [0])
        code = codes[min(n, len(codes) - 1)] & 0xFFFFFFFF
        suffix = "" if index is None else " %d" % index
        self.trace.append("call %s%s -> 0x%08x" % (name, suffix, code))
        return code

    def begin(self, code, weight):
        self.trace.append("begin 0x%08x %s" % (code, weight))

    def end(self, code):
        self.trace.append("end 0x%08x" % code)


def align(codes, preset, components):
    s = Script(codes)
    s.begin(0x10001 if preset == 0 else 0x10002, "1")
    r = s.call("collectRunInputs")
    if not failed(r):
        r = s.call("createSfmEngine")
    if not failed(r):
        r = s.call("feedInputs")
        if not failed(r):
            r = s.call("loadAlignmentInputs")
        for i in range(len(components)):
            if failed(r):
                break
            r = s.call("addRunComponentCameras", i)
        if not failed(r):
            r = s.call("warnConflictingGroupPriors")
        if not failed(r):
            r = s.call("addAlignmentConstraints")
            s.call("getControlPointCount")
            s.call("getDistanceConstraintCount")
            if r == 0:
                s.begin(0x13000, "0.3")
                for i, flags in enumerate(components):
                    if not flags & IMPORT:
                        continue
                    r = s.call("importComponentMatches", i)
                    if r == 1:
                        r = s.call("markComponentCameras", i)
                    if failed(r):
                        break
                if not failed(r):
                    if s.call("getMergeFirst") != 0:
                        r = s.call("runMatchingPass", 0)
                        if not failed(r):
                            r = s.call("registerImages")
                    else:
                        r = s.call("registerImages")
                        if not failed(r) and s.call("getMergeFirst") != 0:
                            r = s.call("runMatchingPass", 1)
                s.end(r)
                if not failed(r):
                    s.begin(0x13010, "0.7")
                    r = s.call("finalizeComponents")
                    s.end(r)
    if not failed(r):
        r = s.call("finishRun")
    s.end(r)
    s.trace.append("result 0x%08x" % r)
    return s.trace


def realign(codes, components, inputs):
    s = Script(codes)
    s.begin(0x10006, "1")
    r = s.call("collectComponentInputs")
    if not failed(r):
        r = s.call("createSfmEngine")
    for i in range(inputs):
        if failed(r):
            break
        r = s.call("addInputWithoutFeatures", i)
    if not failed(r):
        r = s.call("loadAlignmentInputs")
    for i in range(len(components)):
        if failed(r):
            break
        r = s.call("addRunComponentCameras", i)
    if not failed(r):
        r = s.call("alignComponentsToGroundControl")
    s.end(r)
    s.trace.append("result 0x%08x" % r)
    return s.trace


def probe(vmprobe, codes, preset, components, inputs, gc):
    args = [vmprobe, "sfm-run-trace", "--preset", str(preset), "--inputs", str(inputs)]
    if gc:
        args.append("--gc")
    if components:
        args += ["--components", ",".join("0x%x" % f for f in components)]
    for name, values in codes.items():
        args.append("%s=%s" % (name, ";".join("0x%x" % (v & 0xFFFFFFFF) for v in values)))
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit("sfm-run-trace failed: %s" % done.stderr)
    return done.stdout.splitlines()


ALIGN_STEPS = ["collectRunInputs", "createSfmEngine", "feedInputs", "loadAlignmentInputs",
               "addRunComponentCameras", "warnConflictingGroupPriors", "addAlignmentConstraints",
               "importComponentMatches", "markComponentCameras", "runMatchingPass", "registerImages",
               "finalizeComponents", "finishRun"]
GC_STEPS = ["collectComponentInputs", "createSfmEngine", "addInputWithoutFeatures", "loadAlignmentInputs",
            "addRunComponentCameras", "alignComponentsToGroundControl"]


def main():
    vmprobe = sys.argv[1]
    cases = []
    components = [IMPORT, 0, IMPORT]
    base = {"importComponentMatches": [1, 0], "getMergeFirst": [0, 1]}
    for step in ALIGN_STEPS:
        for code in (E_FAIL, E_ABORT):
            codes = dict(base)
            codes[step] = [code]
            cases.append(("align", codes, 0, components, 2))
    cases += [
        ("align", {}, 0, [], 0),
        ("align", {}, 1, [0, IMPORT], 3),
        ("align", {"addAlignmentConstraints": [1]}, 0, components, 1),
        ("align", {"addAlignmentConstraints": [1], "finishRun": [E_ABORT]}, 0, components, 1),
        ("align", {"getMergeFirst": [1], "runMatchingPass": [E_ABORT]}, 0, components, 1),
        ("align", {"getMergeFirst": [1], "registerImages": [E_ABORT]}, 0, components, 1),
        ("align", {"getMergeFirst": [0, 1], "runMatchingPass": [E_ABORT]}, 1, components, 1),
        ("align", {"importComponentMatches": [1], "markComponentCameras": [0, E_ABORT]}, 0, components, 1),
        ("align", {"getControlPointCount": [12], "getDistanceConstraintCount": [3]}, 0, components, 1),
        ("align", {"finalizeComponents": [E_ABORT]}, 2, [IMPORT], 1),
    ]
    for step in GC_STEPS:
        cases.append(("gc", {step: [E_FAIL]}, 0, [0, IMPORT], 2))
    cases += [("gc", {}, 0, [], 0), ("gc", {}, 0, [0], 3), ("gc", {"addInputWithoutFeatures": [0, E_ABORT]}, 0, [0], 3)]

    failures = 0
    for kind, codes, preset, comps, inputs in cases:
        want = align(codes, preset, comps) if kind == "align" else realign(codes, comps, inputs)
        got = probe(vmprobe, codes, preset, comps, inputs, kind == "gc")
        if got != want:
            failures += 1
            print("case", kind, codes, preset, comps, inputs)
            print("  probe:", got)
            print("  model:", want)
    print("%d scripts, %d differing" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
