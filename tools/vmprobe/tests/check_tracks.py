"""Outside check of `vmprobe pair-filter` and `vmprobe link-tracks`.

pair-filter: a model of the match filter written here (stamped tables of
partner, best and second-best distance per feature, mutual test that
consumes both partners, ratio test (best x 1137) >> 10 below both second
distances and both feature bounds, kept and rejected runs each pushed at the
head, control threshold by the two component states, fractions in float32)
must give the probe's output for hand-made edge cases and 300 random cases
with duplicate nodes, distance-0 matches, non-mutual and ratio-failing
matches and every state combination, all run on one context in order.

link-tracks: a model of track building (new points, extension, merging,
dissolution into the rejected marker, the changed list with its struck-out
entries) must give the probe's output for the edge cases and 150 random
correspondence lists over six cameras.

Damaged inputs must exit non-zero with a message and never crash.

usage: check_tracks.py VMPROBE WORK_DIR
"""
import os
import random
import subprocess
import sys

import numpy as np

PROBE, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(command, text):
    return subprocess.run([PROBE, command], input=text.encode(), capture_output=True, timeout=120)


# ---------------------------------------------------------------- filter

NO = 0xFFFFFFFF
RATIO = 1137


class FilterModel:
    def __init__(self):
        self.epoch = 1
        self.first = {}
        self.second = {}

    @staticmethod
    def update(table, feature, partner, d, e):
        slot = table.get(feature)
        if slot is None or slot[1] != e or d == 0:
            table[feature] = [partner, e, d, NO]
        elif slot[0] == partner:
            pass
        elif slot[2] > d:
            slot[3] = slot[2]
            slot[2] = d
            slot[0] = partner
        else:
            slot[3] = min(slot[3], d)

    def run(self, case):
        e = self.epoch
        self.epoch += 1
        for a, b, d in case["fwd"]:
            self.update(self.second, b, a, d, e)
        for b, a, d in case["rev"]:
            self.update(self.first, a, b, d, e)
        kept, rejected = [], []
        for a, b, d in case["fwd"]:
            sa, sb = self.first.get(a), self.second.get(b)
            keep = False
            if sa and sb and sa[1] == e and sb[1] == e and sa[0] == b and sb[0] == a:
                sa[0] = NO
                sb[0] = NO
                x = (sb[2] * RATIO) >> 10
                keep = x < sb[3] and x < sa[3] and x < case["min1"][a] and x < case["min2"][b]
            (kept if keep else rejected).insert(0, (a, b))
        k = len(kept)
        score = k + case["control"]
        s1, s2 = case["state1"], case["state2"]
        threshold = (10 if s1 == 1 else 1) if s1 == s2 else 6
        if case["control"] >= threshold:
            score += case["required"]
        kf, ef = np.float32(0.95), np.float32(0.95)
        m = min(len(case["fwd"]), len(case["rev"]))
        if m:
            kf = np.float32(k) / np.float32(m)
            ef = min(ef, np.float32(np.float32(0.95) * kf))
        lines = ["kept %d score %d keptFraction %.9g expectedFraction %.9g" % (k, score, float(kf), float(ef))]
        lines += ["%d %d" % p for p in kept]
        return lines


def case_text(c):
    out = ["case %d %d %d %d %d %d %d %d" % (c["na"], c["nb"], len(c["fwd"]), len(c["rev"]), c["control"],
                                             c["state1"], c["state2"], c["required"])]
    out += ["fwd %d %d %d" % n for n in c["fwd"]]
    out += ["rev %d %d %d" % n for n in c["rev"]]
    out.append("min1 " + " ".join(str(v) for v in c["min1"]))
    out.append("min2 " + " ".join(str(v) for v in c["min2"]))
    out.append("end")
    return "\n".join(out) + "\n"


def make_case(na, nb, fwd, rev, control=0, states=(1, 1), required=35, min1=None, min2=None):
    return {"na": na, "nb": nb, "fwd": fwd, "rev": rev, "control": control, "state1": states[0],
            "state2": states[1], "required": required, "min1": min1 or [NO] * na, "min2": min2 or [NO] * nb}


def random_case(rng):
    na, nb = rng.randint(1, 12), rng.randint(1, 12)
    dists = [0, 1, 5, 10, 11, 12, 50, 56, 60, 100, 111, 112, 200, rng.randint(0, 400)]
    fwd, rev = [], []
    for _ in range(rng.randint(0, 25)):
        a, b, d = rng.randrange(na), rng.randrange(nb), rng.choice(dists)
        fwd.append((a, b, d))
        r = rng.random()
        if r < 0.6:
            rev.append((b, a, d if rng.random() < 0.7 else rng.choice(dists)))
        elif r < 0.7:
            fwd.append((a, b, d))  # duplicate node
        elif r < 0.8:
            rev.append((b, rng.randrange(na), rng.choice(dists)))
    for _ in range(rng.randint(0, 6)):
        rev.append((rng.randrange(nb), rng.randrange(na), rng.choice(dists)))
    rng.shuffle(rev)
    if rng.random() < 0.3:
        rng.shuffle(fwd)
    bound = lambda: rng.choice([NO, NO, NO, 0, 12, 57, 112, rng.randint(0, 300)])
    return make_case(na, nb, fwd, rev, control=rng.choice([0, 0, 1, 5, 6, 9, 10, 12]),
                     states=(rng.randint(1, 3), rng.randint(1, 3)), required=rng.choice([20, 35]),
                     min1=[bound() for _ in range(na)], min2=[bound() for _ in range(nb)])


def check_filter():
    cases = [
        make_case(3, 3, [], []),  # nothing: fractions stay
        make_case(3, 3, [(1, 1, 50), (2, 1, 52), (1, 1, 50)], [(1, 1, 50)]),  # duplicate after a ratio failure
        make_case(6, 6, [(4, 3, 0), (5, 3, 0)], [(3, 5, 0)]),  # distance 0 restarts
        make_case(3, 3, [(1, 1, 100)], [(1, 1, 100)], min1=[NO, 111, NO]),  # feature bound
        make_case(3, 3, [(1, 1, 100), (2, 1, 105)], [(1, 1, 100)]),  # second too close
        make_case(2, 2, [(0, 0, 10)], [(0, 0, 10)], control=6, states=(1, 2)),
        make_case(2, 2, [(0, 0, 10)], [(0, 0, 10)], control=9, states=(1, 1)),
        make_case(2, 2, [(0, 0, 10)], [(0, 0, 10)], control=1, states=(2, 2)),
    ]
    rng = random.Random(4911)
    cases += [random_case(rng) for _ in range(300)]
    text = "".join(case_text(c) for c in cases)
    with open(os.path.join(WORK, "filter_cases.txt"), "w") as f:
        f.write(text)
    got = run("pair-filter", text)
    check(got.returncode == 0, "pair-filter exit %d: %s" % (got.returncode, got.stderr.decode()[:200]))
    model = FilterModel()
    want = []
    for c in cases:
        want += model.run(c)
    lines = got.stdout.decode().splitlines()
    check(len(lines) == len(want), "pair-filter printed %d lines, the model %d" % (len(lines), len(want)))
    for i, (g, w) in enumerate(zip(lines, want)):
        if g != w:
            check(False, "pair-filter line %d: probe %r, model %r" % (i + 1, g, w))
            break
    kept = sum(int(l.split()[1]) for l in want if l.startswith("kept"))
    check(kept > 100, "random cases keep enough matches (%d)" % kept)

    bad = [
        ("index beyond NA", "case 2 2 1 0 0 1 1 20\nfwd 2 0 5\nmin1 1 1\nmin2 1 1\nend\n"),
        ("index beyond NB", "case 2 2 0 1 0 1 1 20\nrev 2 0 5\nmin1 1 1\nmin2 1 1\nend\n"),
        ("too few lines", "case 2 2 3 0 0 1 1 20\nfwd 0 0 5\n"),
        ("too few bounds", "case 2 2 0 0 0 1 1 20\nmin1 1\nmin2 1 1\nend\n"),
        ("no end", "case 1 1 0 0 0 1 1 20\nmin1 1\nmin2 1\n"),
        ("huge count", "case 4294967295 2 0 0 0 1 1 20\n"),
        ("garbage", "case x\n"),
    ]
    for what, text in bad:
        r = run("pair-filter", text)
        check(r.returncode not in (0,) and r.returncode > 0 and r.stderr, "pair-filter refuses: " + what)


# ---------------------------------------------------------------- tracks


class TrackModel:
    def __init__(self, cameras):
        self.cam = cameras
        self.point_of = [None] * len(cameras)  # None, "R" or a point id
        self.points = {}  # id -> list of features
        self.next_id = 0
        self.changed = []
        self.index = {}  # listed point id -> its entry

    def dissolve(self, p):
        if p == "R" or p not in self.points:
            return
        for f in self.points.pop(p):
            self.point_of[f] = "R"

    def add(self, p, f):
        if p == "R":
            self.point_of[f] = "R"
            return 0
        for g in self.points[p]:
            if self.cam[g] == self.cam[f]:
                if g != f:
                    self.dissolve(p)
                    self.point_of[f] = "R"
                return 1
        self.points[p].append(f)
        self.point_of[f] = p
        return 0

    def merge(self, p, q):
        if p == "R":
            self.dissolve(q)
            return 1
        if q == "R":
            self.dissolve(p)
            return 1
        if {self.cam[f] for f in self.points[p]} & {self.cam[f] for f in self.points[q]}:
            self.dissolve(p)
            self.dissolve(q)
            return 1
        for f in self.points.pop(q):
            self.point_of[f] = p
            self.points[p].append(f)
        return 0

    def listed(self, p):
        return p != "R" and p in self.index

    def list(self, p):
        self.index[p] = len(self.changed)
        self.changed.append(p)

    def strike(self, p):
        if self.listed(p):
            self.changed[self.index[p]] = "R"

    def link(self, a, b):
        ta, tb = self.point_of[a], self.point_of[b]
        if ta is None and tb is None:
            p = self.next_id
            self.next_id += 1
            self.points[p] = [a, b]
            self.point_of[a] = self.point_of[b] = p
            self.list(p)
        elif ta == tb:
            pass
        elif ta is None or tb is None:
            t, f = (ta, b) if tb is None else (tb, a)
            r = self.add(t, f)
            if t == "R":
                return
            if r == 0:
                if not self.listed(t):
                    self.list(t)
            else:
                self.strike(t)
        else:
            r = self.merge(ta, tb)
            if r == 0:
                if not self.listed(ta):
                    self.list(ta)
                self.strike(tb)
            else:
                self.strike(ta)
                self.strike(tb)

    def output(self):
        lines = []
        for f, p in enumerate(self.point_of):
            if p is None:
                lines.append("%d point none" % f)
            elif p == "R":
                lines.append("%d point rejected" % f)
            else:
                lines.append("%d point %d" % (f, min(self.points[p])))
        lines.append("points %d" % len(self.points))
        lines.append("changed %d" % sum(1 for p in self.changed if p != "R"))
        return lines


def track_text(cameras, pairs):
    return "cameras " + " ".join(map(str, cameras)) + "\n" + "".join("%d %d\n" % p for p in pairs)


def check_tracks():
    lists = [
        ([0, 1, 2], [(0, 1), (1, 2), (0, 2)]),  # one point of three, listed once
        ([0, 1, 2, 3], [(0, 1), (2, 3), (1, 2)]),  # merge; the merged-away entry is struck
        ([0, 1, 1], [(0, 1), (0, 2)]),  # second feature of a camera dissolves
        ([0, 1], [(0, 1), (1, 0)]),  # already one point
        ([0, 1, 1, 2, 3, 4], [(0, 1), (0, 2), (0, 3), (4, 5), (4, 1), (3, 5)]),  # the marker passes on
        ([0, 1, 0, 2], [(0, 1), (2, 3), (1, 3), (0, 2)]),  # merge refused by a shared camera
        ([0, 1, 2, 3], []),
    ]
    rng = random.Random(4912)
    for _ in range(150):
        n = rng.randint(4, 30)
        cameras = [rng.randrange(6) for _ in range(n)]
        pairs = []
        for _ in range(rng.randint(1, 40)):
            a = rng.randrange(n)
            others = [b for b in range(n) if cameras[b] != cameras[a]]
            if others:
                pairs.append((a, rng.choice(others)))
        lists.append((cameras, pairs))
    outcomes = {"rejected": 0, "merged": 0}
    for i, (cameras, pairs) in enumerate(lists):
        text = track_text(cameras, pairs)
        got = run("link-tracks", text)
        model = TrackModel(cameras)
        for a, b in pairs:
            model.link(a, b)
        want = model.output()
        lines = got.stdout.decode().splitlines()
        if got.returncode != 0 or lines != want:
            with open(os.path.join(WORK, "tracks_%d.txt" % i), "w") as f:
                f.write(text)
            check(False, "link-tracks list %d differs (exit %d)" % (i, got.returncode))
        outcomes["rejected"] += any(l.endswith("rejected") for l in want)
        outcomes["merged"] += any(p != "R" for p in model.changed) and "R" in model.changed
    check(outcomes["rejected"] > 20 and outcomes["merged"] > 5, "random lists reach every rule: %s" % outcomes)

    bad = [
        ("feature outside", "cameras 0 1\n0 2\n"),
        ("same feature twice", "cameras 0 1\n1 1\n"),
        ("no cameras line", "0 1\n"),
        ("bad camera", "cameras 0 -1\n"),
        ("bad line", "cameras 0 1\n0\n"),
    ]
    for what, text in bad:
        r = run("link-tracks", text)
        check(r.returncode > 0 and r.stderr, "link-tracks refuses: " + what)


check_filter()
check_tracks()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("pair-filter and link-tracks agree with the models")
