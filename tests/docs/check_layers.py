#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that the includes of src/ point one way, as the README says.

    check_layers.py README.md SRC_DIR

The README's table under "How it is built" gives each folder of src/ the
folders (or single files) its files may include, in its last column.  Every
folder of SRC_DIR must have a row, and every #include "FOLDER/FILE" of every
file in it must name a folder or a file its row allows.  Each fault is
printed as FILE:LINE: and the status is 1."""

import os
import re
import sys

ROW = re.compile(r"^\| `src/([a-z]+)/` \|.*\| ((?:`[^`]+` ?)*)\|$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/([^"]+)"')


def allowed_includes(readme):
    """Per folder of src/, the set of folders and files it may include."""
    allowed = {}
    with open(readme, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line.rstrip("\n"))
            if m:
                allowed[m.group(1)] = set(re.findall(r"`([^`]+)`", m.group(2)))
    return allowed


def faults(allowed, src):
    found = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in allowed:
            found.append(f"{path}: no row of the README's table says what it may include")
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                file = os.path.join(root, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        to, rest = m.group(1), m.group(2)
                        if to not in allowed[folder] and f"{to}/{rest}" not in allowed[folder]:
                            found.append(f"{file}:{number}: src/{folder}/ may not include {to}/{rest}")
    return found


def main():
    if len(sys.argv) != 3:
        print("usage: check_layers.py README.md SRC_DIR", file=sys.stderr)
        return 2
    allowed = allowed_includes(sys.argv[1])
    if not allowed:
        print(f"{sys.argv[1]}: no table of what each folder may include", file=sys.stderr)
        return 1
    found = faults(allowed, sys.argv[2])
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
