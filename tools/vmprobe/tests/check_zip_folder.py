#!/usr/bin/env python3
"""Outside check of the folder packer the model upload sends its files with:
`vmprobe zip-folder` over a folder of the script's own with plain files of
several sizes (one of several 1 MiB chunks), an empty file, a sub-folder and
links to a file inside, a file outside and a folder. Python's `zipfile`
must read exactly the plain files with equal bytes and find no damage;
each `entry` size must equal the growth between the data ends of
consecutive entries, read from the archive's local headers; an empty
folder gives an archive without entries.

usage: check_zip_folder.py VMPROBE WORKDIR
Exit 0 on success, 1 on a failed check.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile


def run(vmprobe, *args):
    r = subprocess.run([vmprobe, "zip-folder"] + list(args), capture_output=True, text=True, timeout=300)
    return r.returncode, r.stdout.splitlines()


def data_ends(path):
    """The offset just past each entry's compressed data, in archive order."""
    ends = []
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset)
            header = f.read(30)
            if header[:4] != b"PK\x03\x04":
                raise ValueError("no local header for %s" % info.filename)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            ends.append((info.filename, info.header_offset + 30 + name_length + extra_length + info.compress_size))
    return ends


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 1
    vmprobe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "pack")
    os.makedirs(os.path.join(folder, "inner"))
    failures = []

    rnd = random.Random(196)
    plain = {
        "alpha.txt": b"a few words\n" * 300,
        "bravo.bin": bytes(rnd.getrandbits(8) for _ in range(2 * 1048576 + 777)),
        "charlie.csv": "".join("%d,%d\n" % (i, i * i) for i in range(20000)).encode(),
        "delta": b"",
        "echo.obj": bytes(rnd.getrandbits(8) for _ in range(5000)),
    }
    for name, data in plain.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "inner", "hidden.txt"), "wb") as f:
        f.write(b"inside a sub-folder")
    outside = os.path.join(work, "outside.txt")
    with open(outside, "wb") as f:
        f.write(b"outside the folder")
    os.symlink(os.path.join(folder, "alpha.txt"), os.path.join(folder, "foxtrot-link.txt"))
    os.symlink(outside, os.path.join(folder, "golf-link.txt"))
    os.symlink(os.path.join(folder, "inner"), os.path.join(folder, "hotel-link"))

    archive = os.path.join(work, "out.zip")
    code, lines = run(vmprobe, folder, archive, "--sizes")
    if code != 0 or not lines or lines[-1] != "result 0x00000000":
        failures.append("zip-folder: exit %d, %r" % (code, lines[-3:]))
    else:
        entries = []
        for line in lines[:-1]:
            word, name, size = line.split(" ")
            if word != "entry":
                failures.append("unexpected line %r" % line)
            entries.append((name, int(size)))
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            if sorted(names) != sorted(plain):
                failures.append("archive holds %r, expected %r" % (names, sorted(plain)))
            for name in names:
                if name in plain and z.read(name) != plain[name]:
                    failures.append("%s: bytes differ" % name)
            bad = z.testzip()
            if bad is not None:
                failures.append("testzip finds %r" % bad)
        ends = data_ends(archive)
        growth = {}
        previous = 0
        for name, end in ends:
            growth[name] = end - previous
            previous = end
        printed = dict(entries)
        if sorted(printed) != sorted(plain):
            failures.append("entries printed for %r" % sorted(printed))
        for name, size in sorted(printed.items()):
            if growth.get(name) != size:
                failures.append("%s: entry %d, growth between data ends %r" % (name, size, growth.get(name)))

    empty = os.path.join(work, "empty")
    os.makedirs(os.path.join(empty, "only-a-folder"))
    empty_archive = os.path.join(work, "empty.zip")
    code, lines = run(vmprobe, empty, empty_archive, "--sizes")
    if code != 0 or lines != ["result 0x00000000"]:
        failures.append("empty folder: exit %d, %r" % (code, lines))
    else:
        with zipfile.ZipFile(empty_archive) as z:
            if z.namelist() or z.testzip() is not None:
                failures.append("empty folder gives %r" % z.namelist())

    code, lines = run(vmprobe, os.path.join(work, "missing"), os.path.join(work, "missing.zip"))
    if code != 0 or len(lines) != 1 or lines[0] == "result 0x00000000":
        failures.append("a missing folder packs: exit %d, %r" % (code, lines))
    if run(vmprobe)[0] != 2 or run(vmprobe, folder, archive, "--bogus")[0] != 2:
        failures.append("bad usage is not exit 2")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
