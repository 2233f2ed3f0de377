#!/usr/bin/env python3
"""Outside check of `vmprobe pixel-draw`.

A model of the pixel buffer drawing rules (clipped integer and float lines,
shading, colour mixing, block copies and blends, the solid and textured
parallelogram scans, thick lines, outlines and item frames), written from
their descriptions with numpy's single precision where the rules ask for
floats and Python's exact integers for the 64-bit clip products, is run
beside the probe: every buffer must be byte-equal and every printed line
the same. The fixed cases pin the drawing rules' own examples; random
scripts of every call reach far outside the buffer. Bad scripts must exit 1.
Usage: check_pixel_draw.py VMPROBE WORK_DIR
"""
import math
import os
import random
import struct
import subprocess
import sys

import numpy as np

np.seterr(all="ignore")

F = np.float32
LIMIT = 2 ** 30
HIGHLIGHT = 0xFFFFA155
SHADE = 0x80000000


def trunc(value):
    """A float to a pixel index: toward zero, held to +-2^30, NaN as 0."""
    v = float(value)
    if math.isnan(v):
        return 0
    if v > LIMIT:
        return LIMIT
    if v < -LIMIT:
        return -LIMIT
    return int(v)


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def fmix32(v):
    v ^= v >> 16
    v = (v * 0x85EBCA6B) & 0xFFFFFFFF
    v ^= v >> 13
    v = (v * 0xC2B2AE35) & 0xFFFFFFFF
    v ^= v >> 16
    return v


class Model:
    def __init__(self, width, height):
        self.w = width
        self.h = height
        self.buf = [0] * (width * height)
        self.tex = None
        self.tw = 0
        self.th = 0
        self.out = []

    def put(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.buf[x + self.w * y] = colour

    # ---- integer lines -------------------------------------------------

    def clip_int(self, x0, y0, x1, y1):
        w, h = self.w, self.h
        if x0 < x1:
            if x0 < 0:
                if x1 < 0:
                    return None
                y0 = y0 - tdiv((y1 - y0) * x0, x1 - x0)
                x0 = 0
            if x1 >= w:
                if x0 >= w:
                    return None
                y1 = y1 - tdiv((y1 - y0) * (x1 - w + 1), x1 - x0)
                x1 = w - 1
        else:
            if x1 < 0:
                if x0 < 0 or x0 == x1:
                    return None
                y1 = y1 - tdiv((y1 - y0) * x1, x1 - x0)
                x1 = 0
            if x0 >= w:
                if x1 >= w or x0 == x1:
                    return None
                y0 = y0 - tdiv((y1 - y0) * (x0 - w + 1), x1 - x0)
                x0 = w - 1
        inside = lambda x: 0 <= x < w
        if y0 < y1:
            if y0 < 0:
                if y1 < 0:
                    return None
                x0 = x0 - tdiv((x1 - x0) * y0, y1 - y0)
                y0 = 0
                if not inside(x0):
                    return None
            if y1 >= h:
                if y0 >= h:
                    return None
                x1 = x1 - tdiv((x1 - x0) * (y1 - h + 1), y1 - y0)
                y1 = h - 1
                if not inside(x1):
                    return None
        else:
            if y1 < 0:
                if y0 < 0 or y0 == y1:
                    return None
                x1 = x1 - tdiv((x1 - x0) * y1, y1 - y0)
                y1 = 0
                if not inside(x1):
                    return None
            if y0 >= h:
                if y1 >= h or y0 == y1:
                    return None
                x0 = x0 - tdiv((x1 - x0) * (y0 - h + 1), y1 - y0)
                y0 = h - 1
                if not inside(x0):
                    return None
        return x0, y0, x1, y1

    def int_line(self, x0, y0, x1, y1, pattern, start):
        """Returns the counter after the line."""
        clipped = self.clip_int(x0, y0, x1, y1)
        if clipped is None:
            return start
        x0, y0, x1, y1 = clipped
        dx = F(x1 - x0)
        dy = F(y1 - y0)
        sx = 1 if x1 > x0 else -1
        sy = 1 if y1 > y0 else -1
        xmajor = dx * dx > dy * dy
        counter = start if start >= 0 else (x0 if xmajor else y0)
        mask = len(pattern) - 1
        if xmajor:
            step = (dy / dx) * F(sx)
            y = F(y0)
            x = x0
            while x != x1:
                self.put(x, trunc(y), pattern[counter & mask])
                counter += 1
                x += sx
                y = y + step
        elif y0 != y1:
            step = (dx / dy) * F(sy)
            x = F(x0)
            y = y0
            while y != y1:
                self.put(trunc(x), y, pattern[counter & mask])
                counter += 1
                y += sy
                x = x + step
        return counter

    # ---- float lines ---------------------------------------------------

    def clip_float(self, x0, y0, x1, y1):
        vals = [F(x0), F(y0), F(x1), F(y1)]
        if not all(math.isfinite(float(v)) for v in vals):
            return None
        x0, y0, x1, y1 = vals
        w, h = F(self.w), F(self.h)
        one, zero = F(1), F(0)
        if x0 < x1:
            if x0 < zero:
                if x1 < zero:
                    return None
                y0 = y0 - (y1 - y0) * x0 / (x1 - x0)
                x0 = zero
            if x1 >= w:
                if x0 >= w:
                    return None
                y1 = y1 - (y1 - y0) * (x1 - w + one) / (x1 - x0)
                x1 = w - one
        else:
            if x1 < zero:
                if x0 < zero or x1 - x0 == zero:
                    return None
                y1 = y1 - (y1 - y0) * x1 / (x1 - x0)
                x1 = zero
            if x0 >= w:
                if x1 >= w or x1 - x0 == zero:
                    return None
                y0 = y0 - (y1 - y0) * (x0 - w + one) / (x1 - x0)
                x0 = w - one
        inside = lambda x: x >= zero and x < w
        if y0 < y1:
            if y0 < zero:
                if y1 < zero:
                    return None
                x0 = x0 - (x1 - x0) * y0 / (y1 - y0)
                y0 = zero
                if not inside(x0):
                    return None
            if y1 >= h:
                if y0 >= h:
                    return None
                x1 = x1 - (x1 - x0) * (y1 - h + one) / (y1 - y0)
                y1 = h - one
                if not inside(x1):
                    return None
        else:
            if y1 < zero:
                if y0 < zero or y1 - y0 == zero:
                    return None
                x1 = x1 - (x1 - x0) * y1 / (y1 - y0)
                y1 = zero
                if not inside(x1):
                    return None
            if y0 >= h:
                if y1 >= h or y1 - y0 == zero:
                    return None
                x0 = x0 - (x1 - x0) * (y0 - h + one) / (y1 - y0)
                y0 = h - one
                if not inside(x0):
                    return None
        if not all(math.isfinite(float(v)) for v in (x0, y0, x1, y1)):
            return None
        return x0, y0, x1, y1

    def float_line(self, x0, y0, x1, y1, colour_of):
        """colour_of(n) gives the n-th pixel's colour; returns pixels drawn."""
        clipped = self.clip_float(x0, y0, x1, y1)
        if clipped is None:
            return None
        x0, y0, x1, y1 = clipped
        dx = x1 - x0
        dy = y1 - y0
        cap = self.w + self.h + 4
        n = 0
        if dx * dx > dy * dy:
            sign = F(1) if x1 > x0 else F(-1)
            step = (dy / dx) * sign
            end = trunc(x1)
            x, y = x0, y0
            index = trunc(x)
            while index != end and n < cap:
                self.put(index, trunc(y), colour_of(n))
                n += 1
                x = x + sign
                index = trunc(x)
                y = y + step
        else:
            sign = F(1) if y1 > y0 else F(-1)
            end = trunc(y1)
            x, y = x0, y0
            index = trunc(y)
            if index != end:
                step = (dx / dy) * sign
                while index != end and n < cap:
                    self.put(trunc(x), index, colour_of(n))
                    n += 1
                    y = y + sign
                    index = trunc(y)
                    x = x + step
        return n

    # ---- parallelograms ------------------------------------------------

    def scan(self, c, by_x, texture, span):
        """c: eight float32 corners (P3 filled in here); texture: per-corner
        (u, v) or None; span(row, first, end, u, v, du, dv)."""
        c[6] = (c[2] + c[4]) - c[0]
        c[7] = (c[3] + c[5]) - c[1]
        y = [c[1], c[3], c[5], c[7]]
        if y[0] < y[1]:
            top, left, right, bottom = (0, 2, 1, 3) if y[0] < y[2] else (2, 3, 0, 1)
        else:
            top, left, right, bottom = (1, 0, 3, 2) if y[1] < y[3] else (3, 1, 2, 0)
        if by_x and c[2 * left] > c[2 * right]:
            left, right = right, left

        def recip(d):
            return 1.0 if d == F(0) else 1.0 / float(d)

        def slope(a, b, r):
            return F(float(b - a) * r)

        def edge(a, b):
            ya = c[2 * a + 1]
            r = recip(c[2 * b + 1] - ya)
            row0 = max(0, trunc(ya + F(0.5)))
            off = (F(row0) + F(0.5)) - ya
            kx = slope(c[2 * a], c[2 * b], r)
            e = [c[2 * a] + kx * off, F(0), F(0), kx, F(0), F(0)]
            if texture is not None:
                ku = slope(texture[a][0], texture[b][0], r)
                kv = slope(texture[a][1], texture[b][1], r)
                e[1] = texture[a][0] + ku * off
                e[2] = texture[a][1] + kv * off
                e[4], e[5] = ku, kv
            return e

        def limit(yv):
            return min(self.h, trunc(yv + F(0.5)))

        sides = {"L": edge(top, left), "R": edge(top, right)}
        state = {"row": max(0, trunc(c[2 * top + 1] + F(0.5)))}

        def run(end):
            while state["row"] < end:
                row = state["row"]
                L, R = sides["L"], sides["R"]
                first = max(0, trunc(L[0] + F(0.5)))
                stop = min(self.w, trunc(R[0] + F(0.5)))
                if first < stop:
                    u = v = du = dv = F(0)
                    if texture is not None:
                        q = recip(R[0] - L[0])
                        du = slope(L[1], R[1], q)
                        dv = slope(L[2], R[2], q)
                        off = (F(first) + F(0.5)) - L[0]
                        u = L[1] + off * du
                        v = L[2] + off * dv
                    span(row, first, stop, u, v, du, dv)
                for e in (L, R):
                    e[0] = e[0] + e[3]
                    e[1] = e[1] + e[4]
                    e[2] = e[2] + e[5]
                state["row"] = row + 1

        if self.w <= 0 or self.h <= 0:
            return
        left_first = c[2 * left + 1] < c[2 * right + 1]
        first, second = (left, right) if left_first else (right, left)
        run(limit(c[2 * first + 1]))
        sides["L" if left_first else "R"] = edge(first, bottom)
        run(limit(c[2 * second + 1]))
        sides["R" if left_first else "L"] = edge(second, bottom)
        run(limit(c[2 * bottom + 1]))

    def para(self, corners, colour):
        c = [F(v) for v in corners] + [F(0), F(0)]

        def span(row, first, stop, *_):
            base = self.w * row
            for x in range(first, stop):
                self.buf[base + x] = colour

        self.scan(c, False, None, span)
        return c[6], c[7]

    def quad(self, corners, sx0, sy0, sx1, sy1, veil):
        c = [F(v) for v in corners] + [F(0), F(0)]
        sx0, sy0, sx1, sy1 = F(sx0), F(sy0), F(sx1), F(sy1)
        r, b = sx1 - F(0.01), sy1 - F(0.01)
        texture = [(sx0, sy0), (r, sy0), (sx0, b), (r, b)]
        cmin, rmin = trunc(sx0), trunc(sy0)
        cmax = max(cmin, trunc(np.ceil(sx1)) - 1)
        rmax = max(rmin, trunc(np.ceil(sy1)) - 1)

        def span(row, first, stop, u, v, du, dv):
            base = self.w * row
            for x in range(first, stop):
                col = min(max(trunc(u), cmin), cmax)
                srow = min(max(trunc(v), rmin), rmax)
                s = self.tex[self.tw * srow + col]
                if not veil:
                    self.buf[base + x] = s | 0xFF000000
                elif s >> 24:
                    self.buf[base + x] = s
                else:
                    d = self.buf[base + x]
                    out = d & 0xFF000000
                    for shift in (0, 8, 16):
                        out |= ((((d >> shift) & 0xFF) + 127) >> 1) << shift
                    self.buf[base + x] = out
                u = u + du
                v = v + dv

        self.scan(c, True, texture, span)

    def thick(self, x0, y0, x1, y1, width, colour):
        x0, y0, x1, y1, width = F(x0), F(y0), F(x1), F(y1), F(width)
        dx = x1 - x0
        dy = y1 - y0
        ls = dx * dx + dy * dy
        if not ls > F(0):
            return
        s = (width / F(2)) * (F(1) / np.sqrt(ls))
        nx = s * dy
        ny = -s * dx
        self.para([x0 + nx, y0 + ny, x1 + nx, y1 + ny, x0 - nx, y0 - ny], colour)

    def quadline(self, c, colour):
        for i in range(4):
            j = (i + 1) % 4
            self.float_line(c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1], lambda n: colour)

    def item_corners(self, x, y, w, h, m, transform):
        x, y, w, h, m = F(x), F(y), F(w), F(h), F(m)
        left, top = x - m, y - m
        right = x + w + F(0.5) + m
        bottom = y + h + F(0.5) + m
        plain = [left, top, right, top, right, bottom, left, bottom]
        if transform is None:
            return plain
        a, b, c, d, e, f = (float(F(t)) for t in transform)
        out = []
        for i in range(4):
            u, v = float(plain[2 * i]), float(plain[2 * i + 1])
            out += [F(a * u + c * v + e), F(b * u + d * v + f)]
        return out

    def frame(self, flags, x, y, w, h, transform):
        table = [
            ((85, 161, 255), (133, 209, 255)),
            ((161, 255, 85), (209, 255, 133)),
            ((161, 85, 255), (209, 133, 255)),
            ((255, 85, 161), (255, 133, 209)),
        ]
        if flags > 1:
            k = flags >> 4
            rgb = table[k - 1][1 if flags & 2 else 0] if 1 <= k <= 4 else (160, 160, 160)
            colour = 0xFF000000 | rgb[0] << 16 | rgb[1] << 8 | rgb[2]
            c = self.item_corners(x, y, w, h, 2, transform)
            for i in range(4):
                j = (i + 1) % 4
                self.thick(c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1], 2, colour)
        if flags & 1:
            self.quadline(self.item_corners(x, y, w, h, 5, transform), HIGHLIGHT)

    # ---- blocks and colours --------------------------------------------

    def block(self, x, y, op):
        w, h = self.tw, self.th
        count, off = w, 0
        if x < 0:
            count += x
            if count <= 0:
                return
            off -= x
            x = 0
        if y < 0:
            h += y
            if h <= 0:
                return
            off -= y * w
            y = 0
        if x + count > self.w:
            count = self.w - x
            if count < 0:
                return
        if y + h > self.h:
            h = self.h - y
            if h < 0:
                return
        for row in range(h):
            for col in range(count):
                s = self.tex[off + row * w + col]
                i = x + col + (y + row) * self.w
                self.buf[i] = op(s, self.buf[i])

    @staticmethod
    def blend_rgb(a, b, t):
        t = F(t)
        out = 0
        for shift in (0, 8, 16, 24):
            mixed = F((b >> shift) & 0xFF) * t + F((a >> shift) & 0xFF) * (F(1) - t)
            out |= (trunc(mixed) & 0xFF) << shift
        return out

    # ---- the script ----------------------------------------------------

    def run(self, words):
        op = words[0]
        ints = lambda idx: [int(words[i]) for i in idx]
        col = lambda i: int(words[i], 16)
        flt = lambda i: F(float(words[i]))
        if op == "texture":
            self.tw, self.th = int(words[1]), int(words[2])
            self.tex = []
            for y in range(self.th):
                for x in range(self.tw):
                    word = fmix32((0x9E3779B1 * (x + self.tw * y) + 1) & 0xFFFFFFFF)
                    if (x + 2 * y) % 3 == 0:
                        word &= 0x00FFFFFF
                    self.tex.append(word)
        elif op == "clear":
            self.buf = [col(1)] * (self.w * self.h)
        elif op == "shade":
            x0, y0, x1, y1 = ints(range(1, 5))
            if x1 < 0 or y1 < 0 or x0 >= self.w or y0 >= self.h:
                return
            for yy in range(max(0, y0), min(self.h, y1)):
                for xx in range(max(0, x0), min(self.w, x1)):
                    self.buf[xx + self.w * yy] = SHADE
        elif op == "line":
            x0, y0, x1, y1, start = ints(range(1, 6))
            pattern = [col(i) for i in range(6, len(words))]
            self.out.append("counter %d" % self.int_line(x0, y0, x1, y1, pattern, start))
        elif op == "hline":
            self.int_line(*ints(range(1, 5)), [HIGHLIGHT], 0)
        elif op == "dashed":
            x0, y0, x1, y1 = ints(range(1, 5))
            self.out.append("pixels %d" % self.int_line(x0, y0, x1, y1, [col(5), col(6)], 0))
        elif op == "linef":
            colour = col(5)
            self.float_line(flt(1), flt(2), flt(3), flt(4), lambda n: colour)
        elif op == "dashf":
            c0, c1, start = col(5), col(6), int(words[7])
            n = self.float_line(flt(1), flt(2), flt(3), flt(4), lambda n: c1 if (start + n) & 1 else c0)
            self.out.append("counter %d" % (start + (n or 0)))
        elif op == "para":
            x3, y3 = self.para([flt(i) for i in range(1, 7)], col(7))
            self.out.append("corner %.9g %.9g" % (float(x3), float(y3)))
        elif op == "quad":
            self.quad([flt(i) for i in range(1, 7)], flt(7), flt(8), flt(9), flt(10), words[11] == "veil")
        elif op == "blit":
            self.block(int(words[1]), int(words[2]), lambda s, d: s if s >> 24 else d)
        elif op == "blend":

            def over(s, d):
                k = 255 - (s >> 24)
                out = 0
                for shift in (0, 8, 16, 24):
                    out |= ((((s >> shift) & 0xFF) + ((((d >> shift) & 0xFF) * k) >> 8)) & 0xFF) << shift
                return out

            self.block(int(words[1]), int(words[2]), over)
        elif op == "thick":
            self.thick(flt(1), flt(2), flt(3), flt(4), flt(5), col(6))
        elif op == "quadline":
            self.quadline([flt(i) for i in range(1, 9)], col(9))
        elif op == "frame":
            transform = [flt(i) for i in range(6, 12)] if len(words) == 12 else None
            self.frame(int(words[1]), flt(2), flt(3), flt(4), flt(5), transform)
        elif op == "blendrgb":
            self.out.append("rgb 0x%08X" % self.blend_rgb(col(1), col(2), flt(3)))
        else:
            raise ValueError("model: unknown call " + op)


class Failure(Exception):
    pass


def run_probe(probe, work, name, width, height, lines):
    script = os.path.join(work, name + ".txt")
    raw = os.path.join(work, name + ".raw")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    if os.path.exists(raw):
        os.remove(raw)
    result = subprocess.run([probe, "pixel-draw", str(width), str(height), script, raw],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise Failure("%s: exit %d: %s" % (name, result.returncode, result.stderr.strip()))
    with open(raw, "rb") as f:
        data = f.read(4 * width * height + 1)
    if len(data) != 4 * width * height:
        raise Failure("%s: %s holds %d bytes, expected %d" % (name, raw, len(data), 4 * width * height))
    return list(struct.unpack("<%dI" % (width * height), data)), result.stdout.splitlines()


def compare(probe, work, name, width, height, lines):
    """Runs the script on the probe and the model; returns the model."""
    got, printed = run_probe(probe, work, name, width, height, lines)
    model = Model(width, height)
    for line in lines:
        model.run(line.split())
    if printed != model.out:
        for i, (a, b) in enumerate(zip(printed, model.out)):
            if a != b:
                raise Failure("%s: printed line %d is %r, the model says %r" % (name, i + 1, a, b))
        raise Failure("%s: printed %d lines, the model %d" % (name, len(printed), len(model.out)))
    for i, (a, b) in enumerate(zip(got, model.buf)):
        if a != b:
            raise Failure("%s: pixel (%d, %d) is 0x%08X, the model says 0x%08X"
                          % (name, i % width, i // width, a, b))
    return got, printed


def count(pixels):
    return sum(1 for p in pixels if p)


def fixed_cases(probe, work):
    # The 4 x 4 square: rows 0..3, columns 0..3.
    got, printed = compare(probe, work, "square", 8, 8, ["para 0 0 4 0 0 4 0xFF00FF00"])
    expected = [0xFF00FF00 if x < 4 and y < 4 else 0 for y in range(8) for x in range(8)]
    if got != expected or printed != ["corner 4 4"]:
        raise Failure("square: not the 16 pixels of rows and columns 0..3 (%s)" % printed)
    got, _ = compare(probe, work, "mirrored", 8, 8, ["para 0 0 0 4 4 0 0xFF00FF00"])
    if count(got) != 0:
        raise Failure("mirrored parallelogram: %d pixels drawn" % count(got))
    # The y-major pattern line from (3, 7) counts from row 7.
    pattern = "0xFF000001 0xFF000002 0xFF000003 0xFF000004"
    got, printed = compare(probe, work, "ymajor", 8, 32, ["line 3 7 3 20 -1 " + pattern])
    if printed != ["counter 20"] or got[3 + 8 * 7] != 0xFF000004 or count(got) != 13:
        raise Failure("y-major pattern line: %s" % printed)
    _, printed = compare(probe, work, "blendrgb", 1, 1, ["blendrgb 0xFF000000 0xFFFFFFFF 0.5"])
    if printed != ["rgb 0xFF7F7F7F"]:
        raise Failure("blendrgb: %s" % printed)
    # Clipped lines: left of the buffer leaves the counter, a horizontal one
    # stops before its end, a long one is clipped to the buffer.
    got, printed = compare(probe, work, "clipped", 16, 16, [
        "line -9 2 -1 12 5 0xFFFFFFFF",
        "line 0 5 10 5 0 0xFF0000FF",
        "line -2000000000 0 2000000000 8 0 0xFF00FF00",
        "dashed -100 -100 100 100 0xFF000011 0xFF000022",
    ])
    if printed[:2] != ["counter 5", "counter 10"] or got[10 + 16 * 5] != 0:
        raise Failure("clipped lines: %s" % printed)
    # Shading up to the last column, blends of the edge cases, the veil.
    compare(probe, work, "shade", 10, 8, ["shade 6 2 50 3", "shade -5 -5 2 2", "shade 11 0 20 20"])
    compare(probe, work, "blocks", 12, 9, ["texture 5 4", "clear 0xFFFFFFFF", "blit -2 -1", "blend 8 6",
                                           "blend -1 5", "blit 10 -3"])
    compare(probe, work, "textured", 24, 20, [
        "texture 7 5", "clear 0xFF000000",
        "quad 0 0 7 0 0 5 0 0 7 5 opaque",
        "quad 20 2 9 2 20 10 0 0 7 5 opaque",
        "quad 3 19 23 9 0 9 1 1 6.5 4 veil",
        "quad -5 -3 30 4 -9 30 0 0 7 5 veil",
    ])
    compare(probe, work, "frames", 64, 48, [
        "frame 2 4 4 10 6", "frame 19 20 6 8 5", "frame 50 30 4 10 10", "frame 1 40 30 8 8",
        "frame 35 0 0 5 5 1.5 0.25 -0.5 1 20 12",
        "thick 2 40 30 44 3 0xFF123456", "thick 5 5 5 5 4 0xFFFFFFFF",
        "quadline 1 1 60 3 58 45 -10 40 0xFF00FFFF",
        "dashf 0.5 0.5 63.5 47.5 0xFF000001 0xFF000002 3",
        "linef -1e30 3 1e30 3 0xFFABCDEF",
    ])


def random_value(rng, kind):
    """Coordinates mostly near the buffer, some far outside it."""
    r = rng.random()
    if kind == "int":
        if r < 0.6:
            return str(rng.randint(-40, 100))
        if r < 0.85:
            return str(rng.randint(-100000, 100000))
        return str(rng.randint(-2147483647, 2147483647))
    if r < 0.55:
        return repr(rng.randint(-320, 800) / 8)
    if r < 0.8:
        return "%.9g" % float(F(rng.uniform(-1e5, 1e5)))
    if r < 0.95:
        return "%.9g" % float(F(rng.choice([-1, 1]) * 10 ** rng.uniform(5, 30)))
    return rng.choice(["0", "-0", "1e38", "-1e38", "0.5"])


def random_colour(rng):
    return "0x%08X" % rng.getrandbits(32)


def random_call(rng, width, height):
    i = lambda: random_value(rng, "int")
    f = lambda: random_value(rng, "float")
    c = lambda: random_colour(rng)
    op = rng.choice(["clear", "shade", "line", "hline", "dashed", "linef", "dashf", "para", "quad", "blit",
                     "blend", "thick", "quadline", "frame", "blendrgb"])
    if op == "clear":
        return "clear " + c()
    if op == "shade":
        return "shade %s %s %s %s" % (i(), i(), i(), i())
    if op == "line":
        colours = " ".join(c() for _ in range(rng.choice([1, 2, 4])))
        start = rng.choice(["-1", "0", str(rng.randint(-5, 1000))])
        return "line %s %s %s %s %s %s" % (i(), i(), i(), i(), start, colours)
    if op == "hline":
        return "hline %s %s %s %s" % (i(), i(), i(), i())
    if op == "dashed":
        return "dashed %s %s %s %s %s %s" % (i(), i(), i(), i(), c(), c())
    if op == "linef":
        return "linef %s %s %s %s %s" % (f(), f(), f(), f(), c())
    if op == "dashf":
        return "dashf %s %s %s %s %s %s %d" % (f(), f(), f(), f(), c(), c(), rng.randint(0, 100))
    if op == "para":
        return "para %s %s %s %s %s %s %s" % (f(), f(), f(), f(), f(), f(), c())
    if op == "quad":
        sx0 = rng.randint(0, 12) / 4
        sy0 = rng.randint(0, 8) / 4
        sx1 = rng.uniform(sx0 + 0.25, 9) if rng.random() < 0.5 else 9
        sy1 = rng.uniform(sy0 + 0.25, 6) if rng.random() < 0.5 else 6
        rect = " ".join("%.9g" % float(F(v)) for v in (sx0, sy0, min(sx1, 9), min(sy1, 6)))
        if rng.random() < 0.6:
            # A rotated, scaled rectangle near the buffer.
            cx, cy = rng.uniform(-10, width + 10), rng.uniform(-10, height + 10)
            a, s = rng.uniform(0, 2 * math.pi), rng.uniform(0.3, 6)
            ux, uy = s * math.cos(a), s * math.sin(a)
            mirror = rng.choice([1, -1])
            p = [cx, cy, cx + 9 * ux, cy + 9 * uy, cx - 6 * uy * mirror, cy + 6 * ux * mirror]
            corners = " ".join("%.9g" % float(F(v)) for v in p)
        else:
            corners = " ".join(f() for _ in range(6))
        return "quad %s %s %s" % (corners, rect, rng.choice(["opaque", "veil"]))
    if op in ("blit", "blend"):
        return "%s %d %d" % (op, rng.randint(-12, width + 3), rng.randint(-9, height + 3))
    if op == "thick":
        return "thick %s %s %s %s %s %s" % (f(), f(), f(), f(), rng.choice(["2", "1", "0.5", "7", f()]), c())
    if op == "quadline":
        return "quadline %s %s" % (" ".join(f() for _ in range(8)), c())
    if op == "frame":
        flags = rng.choice([0, 1, 2, 3, 0x10, 0x13, 0x22, 0x31, 0x42, 0x50, 0x52, 0xF3, rng.getrandbits(32)])
        box = " ".join(repr(rng.randint(-80, 400) / 8) for _ in range(4))
        if rng.random() < 0.5:
            t = [rng.uniform(-2, 2) for _ in range(4)] + [rng.uniform(-20, 60), rng.uniform(-20, 60)]
            return "frame %d %s %s" % (flags, box, " ".join("%.9g" % float(F(v)) for v in t))
        return "frame %d %s" % (flags, box)
    return "blendrgb %s %s %s" % (c(), c(), rng.choice(["0", "1", "0.5", "0.3", "-0.25", "1.75", f()]))


def random_cases(probe, work):
    rng = random.Random(168)
    for n in range(150):
        width, height = rng.randint(1, 48), rng.randint(1, 40)
        lines = ["texture 9 6"] + [random_call(rng, width, height) for _ in range(40)]
        compare(probe, work, "random%02d" % n, width, height, lines)


def refused_cases(probe, work):
    bad = {
        "unknown": (8, 8, ["circle 1 2 3"]),
        "count": (8, 8, ["line 1 2 3 4 0"]),
        "count3": (8, 8, ["line 1 2 3 4 0 0x1 0x2 0x3"]),
        "integer": (8, 8, ["shade 1 2 3 4.5"]),
        "overflow": (8, 8, ["shade 1 2 3 99999999999"]),
        "float": (8, 8, ["linef 1 2 x 4 0x1"]),
        "colour": (8, 8, ["clear 12"]),
        "no-texture": (8, 8, ["blit 0 0"]),
        "outside-texture": (8, 8, ["texture 4 4", "quad 0 0 4 0 0 4 0 0 5 4 opaque"]),
        "mode": (8, 8, ["texture 4 4", "quad 0 0 4 0 0 4 0 0 4 4 shiny"]),
        "too-large": (65536, 65536, ["clear 0x1"]),
        "zero": (0, 8, ["clear 0x1"]),
    }
    for name, (width, height, lines) in bad.items():
        script = os.path.join(work, "bad-" + name + ".txt")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        result = subprocess.run([probe, "pixel-draw", str(width), str(height), script,
                                 os.path.join(work, "bad.raw")], capture_output=True, text=True, timeout=60)
        if result.returncode != 1 or not result.stderr.strip():
            raise Failure("bad script %s: exit %d, message %r" % (name, result.returncode, result.stderr))


def main():
    if len(sys.argv) != 3:
        print("usage: check_pixel_draw.py VMPROBE WORK_DIR", file=sys.stderr)
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    try:
        fixed_cases(probe, work)
        random_cases(probe, work)
        refused_cases(probe, work)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print("FAIL:", failure, file=sys.stderr)
        return 1
    print("pixel-draw: fixed cases, 150 random scripts and refused scripts agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
