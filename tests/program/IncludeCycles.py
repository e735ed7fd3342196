#!/usr/bin/env python3
"""Fails when the library's units include each other in a circle, or, with
--installed, when an installed header includes one that is not installed.

A unit is a header and source pair (or a lone file), named by its path without
the extension (a private header "X_p.h" is part of unit X); unit A uses unit B
when A's headers or source include B's header. Usage: IncludeCycles.py SOURCE_DIR | --installed INCLUDE_DIR
"""
import os
import re
import sys

FOLDERS = ["runtime", "foundation", "session", "protocols", "printing", "screen", "transfer", "access", "design"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit_of(path):
    unit = os.path.splitext(path)[0]
    return unit[:-2] if unit.endswith("_p") else unit


def unit_graph(root):
    files = {}
    for folder in FOLDERS:
        for path, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    full = os.path.join(path, name)
                    with open(full, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(full, root)] = INCLUDE.findall(f.read())
    graph = {}
    for path, includes in files.items():
        unit = unit_of(path)
        uses = graph.setdefault(unit, set())
        for included in includes:
            used = unit_of(included)
            if included in files and used != unit:
                uses.add(used)
    return graph


def find_cycle(graph):
    """The units of one circle, first unit repeated at the end; None without one."""
    state = {}  # 1 on the current path, 2 done
    for start in sorted(graph):
        if start in state:
            continue
        path = [start]
        state[start] = 1
        pending = [iter(sorted(graph[start]))]
        while pending:
            nxt = next(pending[-1], None)
            if nxt is None:
                state[path.pop()] = 2
                pending.pop()
            elif state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            elif nxt not in state:
                state[nxt] = 1
                path.append(nxt)
                pending.append(iter(sorted(graph.get(nxt, ()))))
    return None


def install_faults(include_dir):
    """What is wrong with an installed header tree: a quoted include of an installed
    header that is not installed, or a private header ("_p.h") installed."""
    faults = []
    for path, _, names in os.walk(include_dir):
        for name in sorted(names):
            full = os.path.join(path, name)
            header = os.path.relpath(full, include_dir)
            if header.endswith("_p.h"):
                faults.append(f"{header} is private but installed")
            with open(full, encoding="utf-8", errors="replace") as f:
                for included in INCLUDE.findall(f.read()):
                    if not os.path.isfile(os.path.join(include_dir, included)):
                        faults.append(f"{header} includes {included}, which is not installed")
    return faults


def main():
    if sys.argv[1] == "--installed":
        faults = install_faults(sys.argv[2])
        print("\n".join(faults) or "every installed header's includes are installed")
        return 1 if faults else 0
    cycle = find_cycle(unit_graph(sys.argv[1]))
    if cycle:
        print("include circle: " + " -> ".join(cycle))
        return 1
    print("no include circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
