#!/usr/bin/env python3
"""Checks that every include in src/ keeps to the layers of the code base.

Each folder of src/ is one layer; a file may include headers of its own folder
and of the folders of lower levels, and nothing else: an include never points
up, and folders of the same level include each other only where SAME_LEVEL
says so. Includes name their folder ("registry/instances.h"); a bare or
relative quoted include is refused, since it would hide where it points.

Usage: check-layers.py [source root]   (default: the src/ next to this script)
Exit status 0 when every include is allowed, 1 otherwise (each one listed).
"""
import os
import re
import sys

# Bottom to top. Each subsystem may use the ones below it: updates are
# installed by the install flow's end (through a hook the program connects),
# removed with their packages by the uninstall, and carried over by an upgrade.
LEVELS = [
    ["foundation"],
    ["registry"],  # the store and the instance queries
    ["wizard"],
    ["media"],
    ["installmodel"],  # answers, silent answers, passwords, services, permissions
    ["mssql"],  # the database definition table and the database tool
    ["registration"],
    ["install"],
    ["updates"],
    ["uninstall"],
    ["upgrade"],
    ["custompkg", "pkgconfig"],
    ["app"],
]
# Allowed includes between folders of the same level: {"from": {"to", ...}}.
SAME_LEVEL = {}

LEVEL_OF = {folder: n for n, folders in enumerate(LEVELS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def allowed(src_folder, target_folder):
    if src_folder == target_folder:
        return True
    if target_folder not in LEVEL_OF:
        return False
    if LEVEL_OF[target_folder] < LEVEL_OF[src_folder]:
        return True
    return target_folder in SAME_LEVEL.get(src_folder, ())


def check(root):
    problems = []
    for folder in sorted(os.listdir(root)):
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        if folder not in LEVEL_OF:
            problems.append(f"{folder}/: a folder without a layer (add it to LEVELS in {sys.argv[0]})")
            continue
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        head, sep, _ = target.partition("/")
                        if not sep or head in ("", ".", ".."):
                            problems.append(f'{shown}:{lineno}: "{target}" does not name its folder')
                        elif not allowed(folder, head):
                            problems.append(f'{shown}:{lineno}: {folder} may not include "{target}"')
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    if not os.path.isdir(root):
        print(f"check-layers: no source root {root}", file=sys.stderr)
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} include(s) outside the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
