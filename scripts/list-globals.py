#!/usr/bin/env python3
"""Lists the mutable namespace-scope variables of the production libraries.

    python3 scripts/list-globals.py LIBDIR            print them, one a line
    python3 scripts/list-globals.py LIBDIR --check DOC
                                                      refuse any that DOC
                                                      does not name

A variable is a data object the libraries (LIBDIR/*.a) define in a writable
section (.data or .bss, not the read-only-after-relocation .data.rel.ro):
function-local statics, compiler objects (guard variables, vtables, type
information), the meta-type records of Qt's generated code and names the compiler or a sanitizer makes (starting with
'_' or '.') are left out. Each line is the variable's name without the
anonymous-namespace part, a tab, and the object file that defines it.
With --check, each name must appear in DOC as `name` (in backticks), in a
bullet of its "Process-wide state" section that also names the variable's
source file; exits 1 listing the ones that do not.
"""
import glob
import os
import re
import subprocess
import sys


def variables(libdir):
    found = {}
    for archive in sorted(glob.glob(os.path.join(libdir, '*.a'))):
        out = subprocess.run(['objdump', '-t', '-C', archive], capture_output=True, text=True, check=True).stdout
        member = None
        for line in out.splitlines():
            if 'file format' in line:
                member = line.split(':')[0]
                member = member[member.find('(') + 1:member.rfind(')')] if '(' in member else member
                continue
            m = re.match(r'^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+(?:\.hidden )?(.*)$', line)
            if not m:
                continue
            flags, section, name = m.groups()
            if 'O' not in flags:
                continue
            if not section.startswith(('.bss', '.data')) or section.startswith('.data.rel.ro'):
                continue
            if name.startswith(('DW.ref', 'guard variable', 'vtable', 'typeinfo', 'VTT', 'construction vtable',
                                '_', '.', 'std::')):
                continue
            # The meta-type records Qt's generated code keeps per class.
            if name.startswith('QtPrivate::'):
                continue
            plain = name.replace('(anonymous namespace)::', '')
            if re.search(r'\)( const)?::', plain):
                continue  # a function-local static
            found.setdefault(plain, member)
    return found


def listed(text, name, member):
    """Whether a bullet of the "Process-wide state" section names the
    variable and the source file it lives in (the file's name, as
    `crash_dump.cpp` or with its folder), so that a variable of the same
    name in another file is not taken for a listed one."""
    start = text.find('\n## Process-wide state')
    if start < 0:
        return False
    end = text.find('\n## ', start + 1)
    section = text[start:end if end > 0 else len(text)]
    source = member[:-2] if member.endswith('.o') else member
    short = '`' + name.split('::')[-1] + '`'
    return any(short in bullet and source in bullet for bullet in section.split('\n- '))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = variables(argv[1])
    if len(argv) == 4 and argv[2] == '--check':
        text = open(argv[3], encoding='utf-8').read()
        missing = [n for n in sorted(found) if not listed(text, n, found[n])]
        for n in missing:
            print(f"{n}\t{found[n]}: not listed with its file in {argv[3]}")
        if missing:
            print(f"process-wide state: {len(missing)} variable(s) not listed")
            return 1
        print(f"process-wide state: {len(found)} variables, each listed")
        return 0
    for n in sorted(found):
        print(f"{n}\t{found[n]}")
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
