"""The inspection tool through vmwin, on fountain-P11 aligned by the batch.
Pane 1 of layout 1 shows the 3-D view; Inspect is pressed and the cameras
dumped at the code's settings (a), after one connectivity pass (b), after
a maximal match count of 100, equal to the minimal one (c), and after two
refused rows (d). numpy recomputes the graph from vmprobe's cameras and
tie points (float32 centres -R^T t, the float32 apical test, points of at
least three observations) and finds:
  - every edge's primary count (matches - secondary) equal to its own;
  - the groups of a (3 passes) and b (1 pass) equal to its own union-find
    of the forest passes, asserted only when no two edges tie on counts;
  - the cameras of one group one colour, the formula of one of its
    members, and different groups different colours;
  - a's graph present, one line per edge inside a group with 100 matches
    or more, opaque, equal counts drawn alike; c's graph null while its
    cameras stay coloured;
  - both rows of d refused, and d equal to c."""

import math
import os
import sys

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmwin_check  # noqa: E402

check = vmwin_check.Check(__doc__)
images = check.fountain_images()

ANGLE = 1.0
CONSISTENCY = 3
MIN_MATCHES = 100
EDGES_MIN = 100


def drawn(word):
    """A record's colour word as 0xAARRGGBB."""
    return (word & 0xFF00FF00) | ((word & 0xFF) << 16) | ((word >> 16) & 0xFF)


def group_colour(root):
    return ((root * 5367444 + 1926531) & 0xFFFFFFFF) | 0xFF202020


def read_probe(text):
    cameras = {}
    points = {}
    observations = {}
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "camera" and words[1] == "0":
            r = words.index("R")
            t = words.index("t")
            rotation = numpy.array([float(w) for w in words[r + 1:r + 10]]).reshape(3, 3)
            translation = numpy.array([float(w) for w in words[t + 1:t + 4]])
            cameras[int(words[2])] = (int(words[4]), rotation, translation)
        elif words[0] == "point" and words[1] == "0":
            points[int(words[2])] = [float(w) for w in words[3:7]]
        elif words[0] == "obs" and words[1] == "0":
            observations.setdefault(int(words[2]), []).append(int(words[3]))
    return cameras, points, observations


def pair_counts(cameras, points, observations):
    count = len(cameras)
    centres = numpy.zeros((count, 3), dtype=numpy.float32)
    for i, (_, rotation, translation) in cameras.items():
        centres[i] = (-(rotation.T @ translation)).astype(numpy.float32)
    cosine = numpy.float32(math.cos(numpy.float32(ANGLE) / numpy.float32(180.0) * numpy.float32(math.pi)))
    counts = {}
    for j, seen in observations.items():
        if len(seen) < CONSISTENCY:
            continue
        x, y, z, w = (numpy.float32(v) for v in points[j])
        p = numpy.array([x / w, y / w, z / w], dtype=numpy.float32)
        rays = p[None, :] - centres[seen]
        rays = rays / numpy.sqrt((rays * rays).sum(axis=1, dtype=numpy.float32))[:, None]
        for k in range(len(seen)):
            for g in range(k + 1, len(seen)):
                if seen[k] == seen[g]:
                    continue
                if abs(numpy.float32((rays[k] * rays[g]).sum(dtype=numpy.float32))) <= cosine:
                    key = (min(seen[k], seen[g]), max(seen[k], seen[g]))
                    counts[key] = counts.get(key, 0) + 1
    return counts


def root_of(parent, node):
    while parent[node] != node:
        parent[node] = parent[parent[node]]
        node = parent[node]
    return node


def forest_groups(count, edges, passes):
    """The partition of the last of `passes` forest passes over the edges,
    strongest first: a taken edge changes places with the last live one,
    whose place is examined next."""
    order = sorted(edges, key=lambda e: -e[2])
    live = len(order)
    parent = list(range(count))
    for _ in range(passes):
        parent = list(range(count))
        o = 0
        while o < live:
            a, b, matches = order[o]
            ra, rb = root_of(parent, a), root_of(parent, b)
            if matches >= MIN_MATCHES and ra != rb:
                order[o], order[live - 1] = order[live - 1], order[o]
                live -= 1
                parent[rb] = ra
            else:
                o += 1
    return partition(range(count), lambda i: root_of(parent, i))


def partition(items, key):
    groups = {}
    for i in items:
        groups.setdefault(key(i), set()).add(i)
    return sorted(sorted(g) for g in groups.values())


def judge_colours(name, dump):
    cameras = [c for c in dump["cameras"] if c["group"] >= 0]
    check.expect(len(cameras) > 0, "%s: cameras are coloured by group" % name)
    by_group = {}
    for camera in cameras:
        by_group.setdefault(camera["group"], set()).add(camera["colour"])
    for group, colours in by_group.items():
        members = [c["index"] for c in cameras if c["group"] == group]
        check.expect(len(colours) == 1, "%s: group %d has one colour (got %r)" % (name, group, colours))
        check.expect(any(drawn(group_colour(m)) in colours for m in members),
                     "%s: group %d's colour is the formula of one of its members" % (name, group))
    firsts = [sorted(c)[0] for c in by_group.values()]
    check.expect(len(set(firsts)) == len(firsts), "%s: different groups, different colours" % name)


if not check.batch_align(images, "f.vmproj"):
    check.finish()
probe = check.vmprobe_output("project-cameras", "f.vmproj", "--points")
if probe is None:
    check.finish()
cameras, points, observations = read_probe(probe)

script = ("open f.vmproj; layout 1; view 1 3d; press ID_COMPONENT_INSPECT_TOOL; wait-idle; dump-cameras a.json; "
          "edit-row sctMinConnectivity 1; wait-idle; dump-cameras b.json; edit-row sctEdgesMatchesMax 100; wait-idle; "
          "dump-cameras c.json; edit-row sctMinConnectivity 0; edit-row sctMinApicalAngle 50; dump-cameras d.json")
result = check.vmwin_script("S", script, "the inspection run", timeout=240)
check.expect(result is not None and result.returncode == 0, "the inspection run exits 0")
dumps = {name: check.load_json(name + ".json") for name in "abcd"}
for name, dump in dumps.items():
    check.expect(dump is not None, "%s.json is written" % name)
if result is None or any(d is None for d in dumps.values()):
    check.finish()

expected = pair_counts(cameras, points, observations)
a = dumps["a"]
own = {(e["a"], e["b"]): e["matches"] - e["secondary"] for e in a["edges"]}
check.expect(own == expected, "a: every edge's primary count is numpy's (%d edges, numpy %d; differing %r)" %
             (len(own), len(expected), sorted(set(own.items()) ^ set(expected.items()))[:6]))

edges = [(e["a"], e["b"], e["matches"]) for e in a["edges"]]
counts = [m for _, _, m in edges]
count = len(a["cameras"])
if len(set(counts)) == len(counts):
    for name, passes in (("a", 3), ("b", 1)):
        dump = dumps[name]
        got = partition(range(count), lambda i, d=dump: d["cameras"][i]["group"])
        check.expect(got == forest_groups(count, edges, passes),
                     "%s: the groups of %d pass(es) are numpy's (got %r)" % (name, passes, got))
else:
    print("edges tie on their counts: the groups are not compared")

for name in "abc":
    judge_colours(name, dumps[name])

groups = {c["index"]: c["group"] for c in a["cameras"]}
inside = sorted((e["a"], e["b"]) for e in a["edges"]
                if e["matches"] >= EDGES_MIN and groups[e["a"]] == groups[e["b"]] and groups[e["a"]] >= 0)
graph = a["graph"]
check.expect(graph is not None, "a: the graph is present")
if graph is not None:
    check.expect(sorted((line["a"], line["b"]) for line in graph) == inside,
                 "a: one line per edge inside a group with at least %d matches" % EDGES_MIN)
    check.expect(all(line["colour"] >> 24 == 0xFF for line in graph), "a: the lines are opaque")
    matches = {(e["a"], e["b"]): e for e in a["edges"]}
    by_count = {}
    for line in graph:
        edge = matches.get((line["a"], line["b"]))
        if edge and edge["secondary"] == 0:
            by_count.setdefault(edge["matches"], set()).add(line["colour"])
    check.expect(all(len(c) == 1 for c in by_count.values()), "a: equal counts are drawn alike")

check.expect(dumps["c"]["graph"] is None, "c: no graph for equal ends")
refusals = [line for line in result.stdout.splitlines() if "refused" in line]
check.expect(any(line.startswith("edit-row sctMinConnectivity: refused") for line in refusals) and
             any(line.startswith("edit-row sctMinApicalAngle: refused") for line in refusals),
             "d: both rows are refused (got %r)" % refusals)
check.expect(dumps["d"] == dumps["c"], "d equals c")
check.finish()
