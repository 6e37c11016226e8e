#!/usr/bin/env python3
"""The conformance matrix's check of a locked atom a run removed, on
netlists written by hand: g, locked alone to one LAB, is read by x and y;
each output below is what a run may write, with the verdict the rule
gives it. A lock goes to the one atom that took the logic, lives on in
atoms locked with it, or is given up with the warning naming the atom and
no atom that took the logic carrying the rectangle; an atom carrying a
rectangle lies inside it.

usage: lock_check_test.py"""
import importlib.machinery
import os
import sys
import types

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
# The matrix is a script whose name is no module name: loaded from its path.
matrix = types.ModuleType("matrix")
matrix.__file__ = os.path.join(ROOT, "scripts", "conformance-matrix.py")
importlib.machinery.SourceFileLoader("matrix", matrix.__file__).exec_module(matrix)
import native_netlist as nn  # noqa: E402

R = (10, 10, 10, 10)
NAMES = ["a", "b", "g", "x", "y", "x~output", "y~output", "g2"]


def netlist(nodes, fanouts):
    """A BRK netlist of the names above: nodes are (id, type, name, ins,
    extra lines), ins the ports read in slot order."""
    lines = ["morv-atom-netlist 1", "family 6", 'root "top"']
    lines += ['name %d 0 "%s"' % (k, n) for k, n in enumerate(NAMES)]
    for node, atom_type, name, ins, extra in nodes:
        lines.append("node %d 6 %d %d" % (node, atom_type, NAMES.index(name)))
        lines += ["  in %d %d 0 0 1 -1" % (slot, port) for slot, port in enumerate(ins)]
        lines += ["  " + e for e in extra]
        usage = 4000 if name.endswith("~output") else 2 if atom_type == 251 else 8
        lines.append("  out 0 %d 0 -1 %d" % (usage, NAMES.index(name)))
    lines += ["fanout %d 0 : %s" % (src, " ".join(sinks)) for src, sinks in fanouts]
    return "\n".join(lines + ["end", ""])


PINS = [(1, 251, "a", [], []), (2, 251, "b", [], []), (6, 251, "x~output", [18], []),
        (7, 251, "y~output", [18], [])]
LUT = 0
INPUT = netlist(PINS + [(3, LUT, "g", [11, 12], []), (4, LUT, "x", [11, 12], []), (5, LUT, "y", [11, 12], [])],
                [(1, ["3.0", "4.1"]), (2, ["3.1", "5.1"]), (3, ["4.0", "5.0"]), (4, ["6.0"]), (5, ["7.0"])])


def output(x_extra=(), y_extra=(), y_reads_there=True, new=None, y_reads_x=False):
    """g gone: x reads a and b, y reads b and (where it still reads at the
    input g drove) a, or x there (y_reads_x); new, a new atom's extra
    lines, drives x in g's place."""
    nodes = PINS + [(4, LUT, "x", [11, 12], list(x_extra)),
                    (5, LUT, "y", [11, 12] if y_reads_there else [12], list(y_extra))]
    y_slot = "5.1" if y_reads_there else "5.0"
    fanouts = [(2, [y_slot]), (4, ["6.0"] + (["5.0"] if y_reads_x else [])), (5, ["7.0"])]
    if new is None:
        fanouts.append((1, ["4.0", "4.1"] + (["5.0"] if y_reads_there and not y_reads_x else [])))
    else:
        nodes.append((8, LUT, "g2", [11, 12], list(new)))
        fanouts += [(1, ["8.0", "4.1"] + (["5.0"] if y_reads_there else [])), (8, ["4.0"])]
        fanouts[0] = (2, [y_slot, "8.1"])
    return netlist(nodes, fanouts)


INSIDE, OUTSIDE = "loc 10 10 0 -1", "loc 11 10 0 -1"
LOCK = "asgn -1 -1 10 10 10 10 0 0 0"
WARNING = "Warning (WHOST_LOCK_GIVEN_UP): the locks of 'g' were given up: physical synthesis moved their logic"


def verdict(out, warning="", locks=(("g", R),), rebuilt=False):
    case = matrix.Case("BRK/regions/test/g", "BRK", "regions", None, "g", "test", nn.Native(INPUT), None,
                       "".join("locked_region=%s %d %d %d %d\n" % ((a,) + r) for a, r in locks), list(locks))
    found = matrix.check_constraints(case, matrix.Written(out), warning, None, rebuilt)
    return found[0] if found else "passed"


CASES = [
    # Several atoms took g's logic: only the warning settles its lock.
    ("given up, nothing carries it", output(), WARNING, "passed"),
    ("the first of several takes it, no warning", output(x_extra=[INSIDE, LOCK]), "", "lock lost"),
    ("the first of several takes it beside the warning", output(x_extra=[INSIDE, LOCK]), WARNING, "lock lost"),
    ("nothing names it", output(), "", "lock lost"),
    # One atom took it: that atom carries the rectangle, inside it.
    ("the one taker carries it", output(x_extra=[INSIDE, LOCK], y_reads_there=False), "", "passed"),
    ("the one taker lies outside", output(x_extra=[OUTSIDE, LOCK], y_reads_there=False), "", "locked atom outside"),
    ("the one taker carries nothing", output(y_reads_there=False), "", "lock lost"),
    ("a new atom in its place carries it", output(new=[INSIDE, LOCK], y_reads_there=False), "", "passed"),
    ("given up while a new atom in its place carries it", output(new=[INSIDE, LOCK], y_reads_there=False), WARNING,
     "lock lost"),
    # An atom the user locked with it took some of it and carries it on.
    ("y, locked there, carries it on", output(y_extra=[INSIDE, LOCK]), "", "passed", (("g", R), ("y", R))),
    ("y, locked elsewhere, took some of it", output(y_extra=["loc 20 20 0 -1", "asgn -1 -1 20 20 20 20 0 0 0"]), "",
     "lock lost", (("g", R), ("y", (20, 20, 20, 20)))),
    # y reads other logic where g was: it may have dropped g before g
    # went, so x alone took it; reading what g read, y took some of it,
    # unless the run rebuilds functions, which may rewire y first.
    ("y rewired to x, x carries it", output(x_extra=[INSIDE, LOCK], y_reads_x=True), "", "passed"),
    ("y rewired to x, nothing carries it", output(y_reads_x=True), "", "lock lost"),
    ("rebuilt: the first of several takes it", output(x_extra=[INSIDE, LOCK]), "", "passed", (("g", R),), True),
    ("rebuilt: nothing carries it", output(), "", "lock lost", (("g", R),), True),
    ("rebuilt: y carries it outside", output(y_extra=[OUTSIDE, LOCK]), "", "locked atom outside", (("g", R),), True),
    # A new atom beside x, which the user locked there, carries x's lock.
    ("given up, a new atom beside x, locked there, carries it", output(x_extra=[INSIDE, LOCK], new=[INSIDE, LOCK]),
     WARNING, "passed", (("g", R), ("x", R))),
    ("given up, x, not locked there, carries it", output(x_extra=[INSIDE, LOCK], y_reads_x=True), WARNING,
     "lock lost"),
    # The warning's list of names, however it is worded.
    ("named among others", output(), "Warning (WHOST_LOCK_GIVEN_UP): 'k', 'g' and 'm' lost their locks", "passed"),
]


def main():
    failed = 0
    for name, out, warning, want, *locks in CASES:
        got = verdict(out, warning, *locks)
        if got != want:
            failed += 1
            print("FAIL %s: %s, want %s" % (name, got, want))
    print("%d of %d shapes judged as the rule says" % (len(CASES) - failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
