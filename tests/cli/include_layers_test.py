#!/usr/bin/python3
"""Checks that gaugehost's includes point one way: each group of tools/gaugehost/ includes only
its own headers and those of the groups below it (session, reports, serve, commands, cli, in
that order), and no header and its source include, through any chain, a unit that includes
them back. Prints the include graph of the groups; with --graph, only that.

Usage: include_layers_test.py TOOL_DIR [--graph]
"""
import re
import sys
from collections import Counter
from pathlib import Path

GROUPS = ["session", "reports", "serve", "commands", "cli"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def units(tool: Path):
    """Each source and header by its unit (group/name, the pair of name.h and name.cpp), with
    the tool's headers it includes."""
    found: dict[str, set[str]] = {}
    for path in sorted(tool.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = path.relative_to(tool).with_suffix("").as_posix()
        includes = found.setdefault(unit, set())
        for name in INCLUDE.findall(path.read_text()):
            includes.add(name)
    return found


def main() -> int:
    tool = Path(sys.argv[1])
    only_graph = "--graph" in sys.argv[2:]
    found = units(tool)
    problems = []
    edges: dict[str, set[str]] = {unit: set() for unit in found}
    groups = Counter()
    for unit, includes in found.items():
        group = unit.split("/")[0]
        if group not in GROUPS:
            problems.append(f"{unit}: not in a group ({', '.join(GROUPS)})")
            continue
        for name in includes:
            target = Path(name).with_suffix("").as_posix()
            if target in found:
                edges[unit].add(target)
                other = target.split("/")[0]
                if GROUPS.index(other) > GROUPS.index(group):
                    problems.append(f"{unit} includes {name}: {group} is below {other}")
            elif "/" not in name and any(tool.rglob(name)):
                problems.append(f"{unit} includes {name} without its group")
    for unit, targets in edges.items():
        for target in targets:
            if target.split("/")[0] != unit.split("/")[0]:
                groups[(unit.split("/")[0], target.split("/")[0])] += 1

    # A cycle of units: a header that reaches, through what it includes, a unit that includes it.
    state: dict[str, int] = {}
    trail: list[str] = []

    def visit(unit: str) -> None:
        state[unit] = 1
        trail.append(unit)
        for target in sorted(edges[unit]):
            if target == unit:
                continue
            if state.get(target) == 1:
                cycle = trail[trail.index(target):] + [target]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif target not in state:
                visit(target)
        trail.pop()
        state[unit] = 2

    for unit in sorted(edges):
        if unit not in state:
            visit(unit)

    for (group, other), count in sorted(groups.items(),
                                        key=lambda item: (-GROUPS.index(item[0][0]),
                                                          -GROUPS.index(item[0][1]))):
        print(f"{group} -> {other} ({count} includes)")
    if only_graph:
        return 0
    for problem in problems:
        print(f"{tool}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
