#!/usr/bin/python3
"""Independent check of the seam hash functions.

Recomputes the two hashes of a triangle's three u64 vertex keys and the two
hashes of a centroid from their definitions (eight signed 16-bit halves per
16 key bytes, multiplied pairwise with eight constants, summed pair by pair
into four 32-bit lanes, lanes of the low and high key bytes xor-ed, all
lanes folded by xor) and compares them with the tables in the C++ test
given as the argument. Exit status 0 when every row matches.
"""
import re
import struct
import sys

TRI_FIRST = ((8485, 291, 14177, 18, 30106, 806, 21859, 19), (25473, 23, 291, 152, 21076, 1, 38961, 32))
TRI_SECOND = ((30363, 26, 4964, 135, 17251, 18, 10627, 1), (13703, 18, 25425, 4760, 10300, 1, 34667, 288))
POINT_FIRST = (8485, 291, 14177, 18, 30106, 806, 0, 0)
POINT_SECOND = (4726, 801, 12833, 4661, 9114, 296, 0, 0)


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def lanes(data16, constants):
    halves = struct.unpack('<8h', data16)
    return [(halves[2 * i] * s16(constants[2 * i]) + halves[2 * i + 1] * s16(constants[2 * i + 1])) & 0xFFFFFFFF
            for i in range(4)]


def fold(s):
    return s[0] ^ s[1] ^ s[2] ^ s[3]


def triangle_hash(keys, rows):
    data = struct.pack('<3Q', *keys)
    lo = lanes(data[:16], rows[0])
    hi = lanes(data[8:24], rows[1])
    return fold([a ^ b for a, b in zip(lo, hi)])


def centroid_hash(xyz, row):
    words = [struct.unpack('<I', struct.pack('<f', 0.0 if v == 0.0 else v))[0] for v in xyz] + [0]
    return fold(lanes(struct.pack('<4I', *words), row))


def main():
    text = open(sys.argv[1]).read()
    failures = 0
    rows = 0
    for m in re.finditer(r'TriangleHashRow\{\{(0x[0-9A-Fa-f]+)u?l*, (0x[0-9A-Fa-f]+)u?l*, (0x[0-9A-Fa-f]+)u?l*\}, '
                         r'(0x[0-9A-Fa-f]+)u, (0x[0-9A-Fa-f]+)u\}', text, re.I):
        keys = [int(m.group(i), 16) for i in (1, 2, 3)]
        want = (triangle_hash(keys, TRI_FIRST), triangle_hash(keys, TRI_SECOND))
        got = (int(m.group(4), 16), int(m.group(5), 16))
        rows += 1
        if want != got:
            failures += 1
            print('triangle keys %s: expected %08X %08X, table has %08X %08X' % (keys, *want, *got))
    for m in re.finditer(r'CentroidHashRow\{([-0-9.e]+)f, ([-0-9.e]+)f, ([-0-9.e]+)f, (0x[0-9A-Fa-f]+)u, '
                         r'(0x[0-9A-Fa-f]+)u\}', text):
        xyz = [struct.unpack('<f', struct.pack('<f', float(m.group(i))))[0] for i in (1, 2, 3)]
        want = (centroid_hash(xyz, POINT_FIRST), centroid_hash(xyz, POINT_SECOND))
        got = (int(m.group(4), 16), int(m.group(5), 16))
        rows += 1
        if want != got:
            failures += 1
            print('centroid %s: expected %08X %08X, table has %08X %08X' % (xyz, *want, *got))
    if rows < 6:
        print('too few table rows found: %d' % rows)
        return 1
    print('%d rows, %d failures' % (rows, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    if len(sys.argv) > 2 and sys.argv[2] == '--print':
        import random
        r = random.Random(7)
        for keys in ([0, 0, 0], [1, 2, 3], [0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 0x7FFF7FFF7FFF7FFF],
                     [r.getrandbits(64) for _ in range(3)], [r.getrandbits(64) for _ in range(3)],
                     [0x0000000500000007, 0x800000030000002A, 0x12345678]):
            print('TriangleHashRow{{0x%Xull, 0x%Xull, 0x%Xull}, 0x%08Xu, 0x%08Xu},' %
                  (*keys, triangle_hash(keys, TRI_FIRST), triangle_hash(keys, TRI_SECOND)))
        for xyz in ([0.0, 0.0, 0.0], [1.5, -2.25, 3.0], [-0.0, 1e-3, -7.75], [123.456, -0.5, 2.0]):
            x = [struct.unpack('<f', struct.pack('<f', v))[0] for v in xyz]
            print('CentroidHashRow{%sf, %sf, %sf, 0x%08Xu, 0x%08Xu},' %
                  (repr(xyz[0]), repr(xyz[1]), repr(xyz[2]), centroid_hash(x, POINT_FIRST),
                   centroid_hash(x, POINT_SECOND)))
        sys.exit(0)
    sys.exit(main())
