#!/usr/bin/python3
"""Prints the functions of PROGRAM that callgrind saw running, one linker symbol a line.

Usage: startup_order.py PROGRAM CALLGRIND_OUT...
Record each run with: valgrind --tool=callgrind --demangle=no --callgrind-out-file=FILE PROGRAM ...
"""
import re
import sys


def functions(program, path):
    objects, names, ran, current = {}, {}, set(), None
    for line in open(path, encoding="utf-8", errors="replace"):
        line = line.strip()
        m = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line)
        if m:
            kind, key, name = m.groups()
            if name:
                objects[key] = name
            if kind == "ob":
                current = objects.get(key)
            continue
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if m:
            kind, key, name = m.groups()
            if name:
                names[key] = name
            if kind == "fn" and current is not None and current.endswith(program):
                ran.add(key)
    # Unnamed code (addresses) and callgrind's own labels cannot be placed by name.
    return {names[k] for k in ran if k in names and not names[k].startswith(("0x", "("))}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program = "/" + sys.argv[1].rsplit("/", 1)[-1]
    found = set()
    for path in sys.argv[2:]:
        found |= functions(program, path)
    print("\n".join(sorted(found)))


if __name__ == "__main__":
    main()
