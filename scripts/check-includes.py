#!/usr/bin/env python3
"""Checks every `#include "folder/..."` of the tree against the include graph in cmake/layers.txt,
and that graph against CMake's link graph.

    scripts/check-includes.py [--graph TARGETS.dot]

TARGETS.dot comes from `cmake --graphviz=TARGETS.dot`; without it only the includes are checked.
Exits 1 and names each offending line when a folder includes a folder it may not, or when a folder
may include a folder that none of its targets links.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = (".cpp", ".cc", ".c", ".h", ".hpp")


def read_layers(path):
    layers = {}
    pattern = re.compile(r"^([\w./-]+)\s*\[([^\]]*)\]\s*:(.*)$")
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            m = pattern.match(line)
            if not m:
                sys.exit(f"{path}:{number}: expected 'folder [targets]: folders'")
            targets = [t for t in m.group(2).split() if t != "-"]
            layers[m.group(1)] = (targets, set(m.group(3).split()))
    return layers


def owner(folder, layers):
    """The nearest folder at or above `folder` with a line of its own."""
    while folder:
        if folder in layers:
            return folder
        folder = os.path.dirname(folder)
    return None


def tracked_sources():
    try:
        out = subprocess.run(["git", "-C", ROOT, "ls-files"], check=True, capture_output=True, text=True).stdout
        files = out.split()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for base, dirs, names in os.walk(ROOT):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            files += [os.path.relpath(os.path.join(base, n), ROOT) for n in names]
    return sorted(f for f in files if f.endswith(SOURCE_ENDINGS) and os.path.isfile(os.path.join(ROOT, f)))


def read_link_graph(path):
    """Target name -> the targets it links, transitively (as CMake propagates them)."""
    names, edges = {}, {}
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"(.*)$')
    with open(path) as f:
        for line in f:
            if m := node.match(line):
                names[m.group(1)] = m.group(2)
            elif m := edge.match(line):
                edges.setdefault(m.group(1), []).append(m.group(2))
    direct = {}
    for a, bs in edges.items():
        direct.setdefault(names[a], set()).update(names[b] for b in bs)
    closure = {}

    def reach(t, seen):
        for d in direct.get(t, ()):
            if d not in seen:
                seen.add(d)
                reach(d, seen)
        return seen

    for t in names.values():
        closure[t] = reach(t, set())
    return closure


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--graph", help="CMake's link graph (cmake --graphviz=FILE)")
    parser.add_argument("--layers", default=os.path.join(ROOT, "cmake", "layers.txt"))
    args = parser.parse_args()
    layers = read_layers(args.layers)
    problems = []

    for name, (targets, allowed) in layers.items():
        for a in allowed:
            if a not in layers:
                problems.append(f"{args.layers}: {name} may include {a}, which has no line of its own")

    for path in tracked_sources():
        folder = owner(os.path.dirname(path), layers)
        if folder is None:
            problems.append(f"{path}: its folder has no line in {os.path.relpath(args.layers, ROOT)}")
            continue
        allowed = layers[folder][1]
        with open(os.path.join(ROOT, path), errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue
                included = m.group(1)
                if not os.path.exists(os.path.join(ROOT, included)):
                    continue  # a generated or system header
                target = owner(os.path.dirname(included), layers)
                if target is None or (target != folder and target not in allowed):
                    problems.append(f"{path}:{number}: {folder} includes \"{included}\" of {target}, "
                                    f"which it does not link (allowed: {' '.join(sorted(allowed)) or 'nothing'})")

    if args.graph:
        links = read_link_graph(args.graph)
        for name, (targets, allowed) in layers.items():
            present = [t for t in targets if t in links]
            if not present:
                continue  # not built in this configuration (an optional part)
            for a in sorted(allowed):
                wanted = layers[a][0] if a in layers else []
                # A test folder's headers are support code built into each test that includes them.
                if not wanted or a.endswith("/tests"):
                    continue
                if not any(w in links[t] for t in present for w in wanted):
                    problems.append(f"{args.layers}: {name} may include {a}, but none of "
                                    f"{' '.join(present)} links {' or '.join(wanted)}")

    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check-includes: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("check-includes: every include follows cmake/layers.txt"
          + (" and the link graph" if args.graph else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
