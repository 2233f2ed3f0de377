#!/usr/bin/env python3
"""Lists the mutable namespace-scope variables of the production libraries.

    python3 scripts/list-globals.py LIBDIR            print them, one a line
    python3 scripts/list-globals.py LIBDIR --check DOC
                                                      refuse any that DOC
                                                      does not name

A variable is a data object the libraries (LIBDIR/*.a) define in a writable
section (.data or .bss, not the read-only-after-relocation .data.rel.ro):
function-local statics, compiler objects (guard variables, vtables, type
information) and names the compiler or a sanitizer makes (starting with
'_' or '.') are left out. Each line is the variable's name without the
anonymous-namespace part, a tab, and the object file that defines it.
With --check, each name must appear in DOC as `name` (in backticks);
exits 1 listing the ones that do not.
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
            plain = name.replace('(anonymous namespace)::', '')
            if re.search(r'\)( const)?::', plain):
                continue  # a function-local static
            found.setdefault(plain, member)
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = variables(argv[1])
    if len(argv) == 4 and argv[2] == '--check':
        text = open(argv[3], encoding='utf-8').read()
        missing = [n for n in sorted(found) if '`' + n.split('::')[-1] + '`' not in text]
        for n in missing:
            print(f"{n}\t{found[n]}: not listed in {argv[3]}")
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
