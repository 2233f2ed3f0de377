#!/usr/bin/env python3
"""Outside check of the crash handler through `vmprobe crash` and `Veldmark`.

Each fault kind (a write through a null pointer, abort, an exception nobody
catches, an integer division by zero) must end the probe with exit code 3
and leave one dump in the temporary folder, named by the interactive rule
with the UTC day number and second of the crash and the program's version
fields, readable by its owner only, with the handler's message on standard
error. The dump is read by the minidump reader below, written from the
public format and nothing of the program's: the exception stream carries
the signal number on a thread of the thread list, the module list holds the
probe, and the null-pointer write's address lies inside the probe's module.
With --silent DIR (a folder with a blank) the dump goes to DIR under the
date-and-time name and nothing is printed; `Veldmark -silent DIR -quit`
exits 0 without a dump.

Sanitizer trees install their own fault handlers and report the faults
themselves: there the check is skipped (exit 77).
Usage: check_crash.py VMPROBE VELDMARK WORK_DIR --sanitize=LIST
"""
import datetime
import os
import re
import shutil
import stat
import struct
import subprocess
import sys

probe, program, work = sys.argv[1], sys.argv[2], sys.argv[3]
sanitize = sys.argv[4].partition("=")[2] if len(sys.argv) > 4 else ""
if sanitize:
    print(f"SKIPPED: a sanitizer build ({sanitize}) handles the faults itself")
    sys.exit(77)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def environment(temporary):
    env = {k: v for k, v in os.environ.items() if k != "VELDMARK_TEMP_DIR"}
    env["TMPDIR"] = temporary
    return env


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def run(args, temporary):
    os.makedirs(temporary, exist_ok=True)
    before = utc_now()
    done = subprocess.run(args, env=environment(temporary), capture_output=True, timeout=120)
    after = utc_now()
    return done, before, after


def seconds_between(before, after):
    t = before
    while t <= after:
        yield t
        t += datetime.timedelta(seconds=1)


class Minidump:
    """The header, the directory and the streams this check looks at."""

    def __init__(self, data):
        self.data = data
        sig, version, count, directory = struct.unpack_from("<IIII", data, 0)
        if sig != 0x504D444D or version & 0xFFFF != 0xA793:
            raise ValueError(f"header {sig:#x} {version:#x}")
        self.streams = {}
        for i in range(count):
            kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
            if rva + size > len(data):
                raise ValueError(f"stream {kind} past the end")
            self.streams.setdefault(kind, (rva, size))

    def threads(self):
        rva, size = self.streams[3]
        (count,) = struct.unpack_from("<I", self.data, rva)
        if 4 + 48 * count > size:
            raise ValueError("thread list")
        out = []
        for i in range(count):
            at = rva + 4 + 48 * i
            tid, _, _, _, _teb, stack_start, stack_size, stack_rva, ctx_size, ctx_rva = struct.unpack_from(
                "<IIIIQQIIII", self.data, at)
            out.append(dict(id=tid, stack_start=stack_start, stack_size=stack_size, stack_rva=stack_rva,
                            context=(ctx_rva, ctx_size)))
        return out

    def exception(self):
        rva, size = self.streams[6]
        if size < 168:
            raise ValueError("exception stream")
        tid, _, code, flags, _nested, address, count, _ = struct.unpack_from("<IIIIQQII", self.data, rva)
        info = struct.unpack_from("<15Q", self.data, rva + 40)
        ctx_size, ctx_rva = struct.unpack_from("<II", self.data, rva + 160)
        return dict(thread=tid, code=code, flags=flags, address=address, parameters=info[:count],
                    context=(ctx_rva, ctx_size))

    def string(self, rva):
        (length,) = struct.unpack_from("<I", self.data, rva)
        if rva + 4 + length > len(self.data):
            raise ValueError("string past the end")
        return self.data[rva + 4:rva + 4 + length].decode("utf-16-le")

    def modules(self):
        rva, size = self.streams[4]
        (count,) = struct.unpack_from("<I", self.data, rva)
        if 4 + 108 * count > size:
            raise ValueError("module list")
        out = []
        for i in range(count):
            at = rva + 4 + 108 * i
            base, length, _, _, name_rva = struct.unpack_from("<QIIII", self.data, at)
            version = struct.unpack_from("<13I", self.data, at + 24)
            out.append(dict(base=base, size=length, name=self.string(name_rva), version=version))
        return out

    def system(self):
        rva, size = self.streams[7]
        arch, _, _, processors = struct.unpack_from("<HHHB", self.data, rva)
        return dict(architecture=arch, processors=processors)


def read_dump(path, what):
    try:
        with open(path, "rb") as f:
            return Minidump(f.read())
    except (ValueError, struct.error, KeyError, UnicodeDecodeError) as e:
        failures.append(f"{what}: the dump does not parse: {e!r}")
        return None


probe_path = os.path.realpath(probe)
MESSAGE = b"Veldmark caused an unhandled exception and will be closed."
FAULTS = [("segv", 11), ("abort", 6), ("throw", 6), ("fpe", 8)]

for fault, signal_number in FAULTS:
    temporary = os.path.join(work, fault, "tmp")
    done, before, after = run([probe, "crash", "--fault", fault], temporary)
    what = f"crash --fault {fault}"
    check(done.returncode == 3, f"{what}: exit {done.returncode}, wanted 3; stderr {done.stderr[-400:]!r}")
    files = os.listdir(temporary)
    if not check(len(files) == 1, f"{what}: files in the temporary folder {files}, wanted one dump"):
        continue
    name = files[0]
    m = re.fullmatch(r"VeldmarkCrash_(\d+)_(\d+)-667_1_0_3_4658_VM\.dmp", name)
    if not check(m, f"{what}: dump name {name!r}"):
        continue
    day, second = int(m.group(1)), int(m.group(2))
    names = {((t.year - 2000) * 365 + t.month * 31 + t.day, t.hour * 3600 + t.minute * 60 + t.second)
             for t in seconds_between(before, after)}
    check((day, second) in names, f"{what}: day and second {day} {second}, wanted one of {sorted(names)}")
    path = os.path.join(temporary, name)
    mode = stat.S_IMODE(os.lstat(path).st_mode)
    check(stat.S_ISREG(os.lstat(path).st_mode) and mode == 0o600, f"{what}: mode {mode:o}, wanted 600")
    check(MESSAGE in done.stderr and path.encode() in done.stderr, f"{what}: stderr {done.stderr[-400:]!r}")

    dump = read_dump(path, what)
    if dump is None:
        continue
    try:
        exception = dump.exception()
        threads = dump.threads()
        modules = dump.modules()
        system = dump.system()
    except (ValueError, struct.error, KeyError, UnicodeDecodeError) as e:
        failures.append(f"{what}: a stream does not parse: {e!r}")
        continue
    check(exception["code"] == signal_number, f"{what}: exception code {exception['code']}, wanted {signal_number}")
    faulting = [t for t in threads if t["id"] == exception["thread"]]
    check(len(faulting) == 1, f"{what}: thread {exception['thread']} not in the thread list {threads}")
    check(system["processors"] >= 1, f"{what}: system info {system}")
    own = [mod for mod in modules if mod["name"] == probe_path]
    check(len(own) == 1, f"{what}: the probe {probe_path} not in the module list")
    if faulting:
        thread = faulting[0]
        ctx_rva, ctx_size = thread["context"]
        check(ctx_size == 1232 and ctx_rva + ctx_size <= len(dump.data), f"{what}: context {thread['context']}")
        check(thread["stack_rva"] + thread["stack_size"] <= len(dump.data) and 0 < thread["stack_size"] <= 65536,
              f"{what}: stack {thread}")
        if ctx_size == 1232:
            rsp, = struct.unpack_from("<Q", dump.data, ctx_rva + 0x98)
            rip, = struct.unpack_from("<Q", dump.data, ctx_rva + 0xF8)
            check(rip == exception["address"], f"{what}: context rip {rip:#x}, exception at {exception['address']:#x}")
            check(thread["stack_start"] == rsp, f"{what}: stack starts {thread['stack_start']:#x}, rsp {rsp:#x}")
    if fault == "segv" and own:
        module = own[0]
        address = exception["address"]
        check(module["base"] <= address < module["base"] + module["size"],
              f"{what}: exception address {address:#x} outside the probe "
              f"{module['base']:#x}+{module['size']:#x}")
        check(list(exception["parameters"]) == [1, 0],
              f"{what}: memory-fault parameters {exception['parameters']}, wanted a write at 0")

# Silent: the dump in the folder of the keyword, nothing printed.
temporary = os.path.join(work, "silent", "tmp")
folder = os.path.join(work, "silent", "crash dumps")
os.makedirs(folder)
done, before, after = run([probe, "crash", "--fault", "segv", "--silent", folder], temporary)
check(done.returncode == 3, f"silent: exit {done.returncode}, wanted 3")
check(done.stderr == b"" and done.stdout == b"", f"silent: output {done.stdout!r} {done.stderr!r}")
check(os.listdir(temporary) == [], f"silent: the temporary folder holds {os.listdir(temporary)}")
files = os.listdir(folder)
wanted = {t.strftime("VeldmarkCrash-%Y%m%d-%H%M%S.dmp") for t in seconds_between(before, after)}
if check(len(files) == 1 and files[0] in wanted, f"silent: files {files}, wanted one of {sorted(wanted)}"):
    path = os.path.join(folder, files[0])
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "silent: the dump's mode is not 600")
    dump = read_dump(path, "silent")
    if dump is not None:
        check(dump.exception()["code"] == 11, "silent: exception code")

# The program with the keyword and no fault: exit 0, no dump anywhere.
temporary = os.path.join(work, "program", "tmp")
folder = os.path.join(work, "program", "silent dumps")
os.makedirs(folder)
done, _, _ = run([program, "-silent", folder, "-quit"], temporary)
check(done.returncode == 0, f"Veldmark -silent: exit {done.returncode}: {done.stderr[-400:]!r}")
check(os.listdir(folder) == [], f"Veldmark -silent: the folder holds {os.listdir(folder)}")
left = [n for n in os.listdir(temporary) if n.startswith("VeldmarkCrash")]
check(left == [], f"Veldmark -silent: dumps in the temporary folder {left}")

# Bad usage.
for args in (["crash"], ["crash", "--fault", "bus"], ["crash", "--fault", "segv", "--silent"]):
    done, _, _ = run([probe] + args, os.path.join(work, "usage"))
    check(done.returncode == 2, f"{args}: exit {done.returncode}, wanted 2")
check(os.listdir(os.path.join(work, "usage")) == [], "bad usage left files")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("crash handler: all checks passed")
