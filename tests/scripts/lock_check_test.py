#!/usr/bin/env python3
"""The conformance matrix's check of the lock rule, on netlists written by
hand: g, locked to one LAB, is read by x and y; each output below is what
a run may write, with the verdict the rule gives it. An atom made from
locked atoms carries where their rectangles meet (or one, the others
named); the warning names an atom the user locked exactly when some of its
logic lies in an atom that carries neither its rectangle nor one inside
it; an atom that neither took a locked atom's logic nor was made from one
carries no rectangle; an atom carrying a rectangle lies inside it.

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

R, R2, FAR = (10, 10, 10, 10), (9, 10, 10, 10), (20, 20, 20, 20)
NAMES = ["a", "b", "g", "x", "y", "x~output", "y~output", "g2", "g~dup", "g_NEW_REG1", "w", "r", "q", "q~output",
         "r_NEW_REG1", "r_NEW_REG2", "g_NEW1", "g~dup_NEW_REG3"]


def netlist(nodes, fanouts):
    """A BRK netlist of the names above: nodes are (id, type, name, ins,
    extra lines), ins the ports read in slot order."""
    lines = ["morv-atom-netlist 1", "family 6", 'root "top"']
    lines += ['name %d 0 "%s"' % (k, n) for k, n in enumerate(NAMES)]
    for node, atom_type, name, ins, extra in nodes:
        lines.append("node %d 6 %d %d" % (node, atom_type, NAMES.index(name)))
        lines += ["  in %d %d 0 0 1 -1" % (slot, port) for slot, port in enumerate(ins)]
        lines += ["  " + e for e in extra]
        usage = 4000 if name.endswith("~output") else 2 if atom_type == 251 else 9 if atom_type == REGISTER else 8
        lines.append("  out 0 %d 0 -1 %d" % (usage, NAMES.index(name)))
    lines += ["fanout %d 0 : %s" % (src, " ".join(sinks)) for src, sinks in fanouts]
    return "\n".join(lines + ["end", ""])


PINS = [(1, 251, "a", [], []), (2, 251, "b", [], []), (6, 251, "x~output", [18], []),
        (7, 251, "y~output", [18], [])]
LUT, REGISTER = 0, 1
READERS = [(4, LUT, "x", [11, 12], []), (5, LUT, "y", [11, 12], [])]
INPUT = netlist(PINS + [(3, LUT, "g", [11, 12], [])] + READERS,
                [(1, ["3.0", "4.1"]), (2, ["3.1", "5.1"]), (3, ["4.0", "5.0"]), (4, ["6.0"]), (5, ["7.0"])])
# g a register of a: a run that pushes it across x and y leaves them
# reading a where they read g.
REGISTER_INPUT = netlist(PINS + [(3, REGISTER, "g", [18], [])] + READERS,
                         [(1, ["3.0", "4.1"]), (2, ["5.1"]), (3, ["4.0", "5.0"]), (4, ["6.0"]), (5, ["7.0"])])

# g read by register r, read by q: retiming pushes r back across g, and q,
# reading r where g's value was, computes g again from the registers.
PIPE = [(1, 251, "a", [], []), (2, 251, "b", [], []), (7, 251, "q~output", [18], [])]
PIPE_INPUT = netlist(PIPE + [(3, LUT, "g", [11, 12], []), (4, REGISTER, "r", [18], []), (5, LUT, "q", [11], [])],
                     [(1, ["3.0"]), (2, ["3.1"]), (3, ["4.0"]), (4, ["5.0"]), (5, ["7.0"])])


def output(x_extra=(), y_extra=(), y_reads_there=True, new=None, y_reads_x=False, x_reads_there=True, g=None,
           made=(), new_name="g2", given=INPUT, new_type=LUT):
    """g gone (or there, with g's extra lines, of the kind it has in
    given): x reads b and (where it still reads at the input g drove) a, y
    reads b and a or x there (y_reads_x); new, the extra lines of a new
    atom named new_name, drives x in g's place; made, (name, type, extra
    lines) of new atoms that read a and drive nothing."""
    nodes = PINS + [(4, LUT, "x", [11, 12] if x_reads_there else [12], list(x_extra)),
                    (5, LUT, "y", [11, 12] if y_reads_there else [12], list(y_extra))]
    y_slot = "5.1" if y_reads_there else "5.0"
    x_slot = "4.1" if x_reads_there else "4.0"
    fanouts = [(2, [y_slot]), (4, ["6.0"] + (["5.0"] if y_reads_x else [])), (5, ["7.0"])]
    a_reads = []
    if g is not None:
        g_type = REGISTER if given is REGISTER_INPUT else LUT
        nodes.append((3, g_type, "g", [18] if g_type == REGISTER else [11, 12], list(g)))
        a_reads, fanouts[0] = ["3.0"], (2, [y_slot, "3.1"])
    if new is None:
        a_reads += [x_slot] + (["4.0"] if x_reads_there else []) + \
            (["5.0"] if y_reads_there and not y_reads_x else [])
    else:
        nodes.append((8, new_type, new_name, [18] if new_type == REGISTER else [11, 12], list(new)))
        a_reads += ["8.0", x_slot] + (["5.0"] if y_reads_there else [])
        fanouts += [(8, ["4.0"])]
        fanouts[0] = (2, [y_slot, "8.1"])
    for k, (name, atom_type, extra) in enumerate(made):
        nodes.append((9 + k, atom_type, name, [18 if atom_type == REGISTER else 11], list(extra)))
        a_reads.append("%d.0" % (9 + k))
    return netlist(nodes, fanouts + [(1, a_reads)])


INSIDE, OUTSIDE = "loc 10 10 0 -1", "loc 11 10 0 -1"


def buffer_of_w(g_there=True):
    """g passes w on unchanged to x and y, both locked with it; gone, its
    readers read w."""
    w, g = (3, LUT, "w", [11, 12], [INSIDE, LOCK]), (8, LUT, "g", [11], ["mask 4 aaaa", INSIDE, LOCK])
    return netlist(PINS + [w] + ([g] if g_there else []) + READERS,
                   [(1, ["3.0", "4.1"]), (2, ["3.1", "5.1"]), (3, ["8.0"] if g_there else ["4.0", "5.0"])] +
                   ([(8, ["4.0", "5.0"])] if g_there else []) + [(4, ["6.0"]), (5, ["7.0"])])


def twins(g2_extra, g_there=True):
    """g2 computes what g does from the same inputs; x and y read g, or
    (g gone, merged into its twin) g2."""
    g, g2 = (3, LUT, "g", [11, 12], ["mask 4 8888"]), (8, LUT, "g2", [11, 12], ["mask 4 8888"] + list(g2_extra))
    reads = "3" if g_there else "8"
    return netlist(PINS + ([g] if g_there else []) + [g2] + READERS,
                   [(1, (["3.0"] if g_there else []) + ["8.0", "4.1"]), (2, (["3.1"] if g_there else []) + ["8.1", "5.1"]),
                    (int(reads), ["4.0", "5.0"]), (4, ["6.0"]), (5, ["7.0"])])


def lock(rect):
    return "asgn -1 -1 %d %d %d %d 0 0 0" % rect


LOCK = lock(R)


def pushed_back(q_extra=()):
    """r pushed back across g: its registers, locked with g, feed g and q."""
    held = [INSIDE, LOCK]
    return netlist(PIPE + [(3, LUT, "g", [11, 12], held), (8, REGISTER, "r_NEW_REG1", [18], held),
                           (9, REGISTER, "r_NEW_REG2", [18], held), (5, LUT, "q", [11, 12], list(q_extra))],
                   [(1, ["8.0"]), (2, ["9.0"]), (8, ["3.0", "5.0"]), (9, ["3.1", "5.1"]), (5, ["7.0"])])
WARNING = "Warning (WHOST_LOCK_GIVEN_UP): the locks of 'g' were given up: physical synthesis moved their logic"
# The warning worded over several lines: the names on the lines after the
# first that start with two spaces.
WRAPPED = "Warning (WHOST_LOCK_GIVEN_UP): 1 lock given up (keep it with dont_touch=<atom>):\n" \
    "  register retiming (RTM): 'g'\nInfo: 'x' is no name of the warning\n"
RELEASED = "Warning (WHOST_LOCK_RELEASED): 1 atom physical synthesis made from the locked atom 'g' has no room\n"


def verdict(out, warning="", locks=(("g", R),), rebuilt=False, given=INPUT):
    case = matrix.Case("BRK/regions/test/g", "BRK", "regions", None, "g", "test", nn.Native(given), None,
                       "".join("locked_region=%s %d %d %d %d\n" % ((a,) + r) for a, r in locks), list(locks))
    found = matrix.check_constraints(case, matrix.Written(out), warning, None, rebuilt)
    return found[0] if found else "passed"


CASES = [
    # A buffer's logic lies in what it passes on.
    ("a buffer gone, what it passed on carries it", buffer_of_w(False), "", "passed", (("g", R), ("w", R)), False,
     buffer_of_w()),
    ("a buffer gone, what it passed on carries it, named", buffer_of_w(False), WARNING, "lock named wrongly",
     (("g", R), ("w", R)), False, buffer_of_w()),
    # g merged into its twin g2: g's logic lies in g2 alone, the readers
    # keeping their own.
    ("merged into a twin that carries it", twins([INSIDE, LOCK], False), "", "passed", (("g", R), ("g2", R)), False,
     twins([INSIDE, LOCK])),
    ("merged into a twin that carries it, named", twins([INSIDE, LOCK], False), WARNING, "lock named wrongly",
     (("g", R), ("g2", R)), False, twins([INSIDE, LOCK])),
    ("merged into a twin locked elsewhere", twins(["loc 20 20 0 -1", lock(FAR)], False), "", "lock lost",
     (("g", R), ("g2", FAR)), False, twins(["loc 20 20 0 -1", lock(FAR)])),
    ("merged into a twin locked elsewhere, named", twins(["loc 20 20 0 -1", lock(FAR)], False), WARNING, "passed",
     (("g", R), ("g2", FAR)), False, twins(["loc 20 20 0 -1", lock(FAR)])),
    # Several atoms took g's logic: one that does not carry g's rectangle
    # has the warning name it; one that took it may carry it.
    ("given up, nothing carries it", output(), WARNING, "passed"),
    ("the first of several takes it, no warning", output(x_extra=[INSIDE, LOCK]), "", "lock lost"),
    ("the first of several takes it beside the warning", output(x_extra=[INSIDE, LOCK]), WARNING, "passed"),
    ("nothing names it", output(), "", "lock lost"),
    # One atom took it: that atom carries the rectangle, inside it.
    ("the one taker carries it", output(x_extra=[INSIDE, LOCK], y_reads_there=False), "", "passed"),
    ("the one taker lies outside", output(x_extra=[OUTSIDE, LOCK], y_reads_there=False), "", "locked atom outside"),
    ("the one taker carries nothing", output(y_reads_there=False), "", "lock lost"),
    ("a new atom in its place carries it", output(new=[INSIDE, LOCK], y_reads_there=False), "", "passed"),
    ("given up while a new atom in its place carries it", output(new=[INSIDE, LOCK], y_reads_there=False), WARNING,
     "lock named wrongly"),
    # An atom the user locked with it took some of it and carries it on;
    # x, which took the rest, does not.
    ("y, locked there, carries it on", output(y_extra=[INSIDE, LOCK]), "", "lock lost", (("g", R), ("y", R))),
    ("y, locked there, took it all", output(y_extra=[INSIDE, LOCK], x_reads_there=False), "", "passed",
     (("g", R), ("y", R))),
    ("given up, though y, locked there, took it all", output(y_extra=[INSIDE, LOCK], x_reads_there=False), WARNING,
     "lock named wrongly", (("g", R), ("y", R))),
    ("y, locked elsewhere, took some of it", output(y_extra=["loc 20 20 0 -1", lock(FAR)]), "",
     "lock lost", (("g", R), ("y", FAR))),
    # y reads other logic where g was: it may have dropped g before g
    # went, so x alone took it; reading what g read, y took some of it,
    # unless the run rebuilds functions, which may rewire y first.
    ("y rewired to x, x carries it", output(x_extra=[INSIDE, LOCK], y_reads_x=True), "", "passed"),
    ("y rewired to x, nothing carries it", output(y_reads_x=True), "", "lock lost"),
    ("rebuilt: the first of several takes it", output(x_extra=[INSIDE, LOCK]), "", "passed", (("g", R),), True),
    ("rebuilt: nothing carries it", output(), "", "lock lost", (("g", R),), True),
    ("rebuilt: y carries it outside", output(y_extra=[OUTSIDE, LOCK]), "", "locked atom outside", (("g", R),), True),
    ("given up, a new atom beside x, locked there, carries it", output(x_extra=[INSIDE, LOCK], new=[INSIDE, LOCK]),
     WARNING, "passed", (("g", R), ("x", R))),
    ("given up, x, not locked there, carries it", output(x_extra=[INSIDE, LOCK], y_reads_x=True), WARNING, "passed"),
    # An atom that took none of g's logic and was made from nothing locked
    # carries no rectangle: x, reading neither g nor what g read, nor a
    # LUT reading where a register was (its logic went on with the register).
    ("x took nothing yet carries it", output(x_extra=[INSIDE, LOCK], x_reads_there=False,
                                             y_extra=[INSIDE, LOCK]), "", "lock taken wrongly", (("g", R), ("y", R))),
    ("a LUT takes a register's lock", output(x_extra=[INSIDE, LOCK], y_reads_there=False), "", "lock taken wrongly",
     (("g", R),), False, REGISTER_INPUT),
    # Atoms made from g (by their names): one that carries neither g's
    # rectangle nor one inside it, released outside or carrying another,
    # has the warning name g; a register made from g where g's rectangle
    # and another meet, carrying the other, is not where they meet.
    ("a copy released outside, not named", output(g=[INSIDE, LOCK], made=[("g~dup", LUT, [OUTSIDE])]), RELEASED,
     "lock lost"),
    ("a copy released outside, named", output(g=[INSIDE, LOCK], made=[("g~dup", LUT, [OUTSIDE])]), RELEASED + WARNING,
     "passed"),
    ("a copy released inside it", output(g=[INSIDE, LOCK], made=[("g~dup", LUT, [INSIDE])]), RELEASED, "passed"),
    ("a register made from it carries another region", output(
        x_extra=[INSIDE, LOCK], y_extra=["loc 20 20 0 -1", lock(FAR)], y_reads_there=False,
        made=[("g_NEW_REG1", REGISTER, ["loc 20 20 0 -1", lock(FAR)])]),
     "", "lock lost", (("g", R), ("y", FAR))),
    ("a register made from it carries an overlapping region", output(
        x_extra=[INSIDE, LOCK], y_extra=[INSIDE, lock(R2)], y_reads_there=False,
        made=[("g_NEW_REG1", REGISTER, [INSIDE, lock(R2)])]), WARNING, "lock taken wrongly", (("g", R), ("y", R2))),
    ("a register made from it carries where they meet", output(
        x_extra=[INSIDE, LOCK], y_extra=[INSIDE, lock(R2)], y_reads_there=False,
        made=[("g_NEW_REG1", REGISTER, [INSIDE, LOCK])]), "", "passed", (("g", R), ("y", R2))),
    # What was made from g holds its logic, whatever its kind: a cell made
    # from the register g outside g's rectangle without a lock has the
    # warning name g though g stays inside; a copy in g's place released
    # inside it holds it there, and x, reading the copy, took nothing; a
    # new atom not named after g, released inside, holds it there too.
    ("a cell made from a register outside, named", output(g=[INSIDE, LOCK], made=[("g_NEW1", LUT, [OUTSIDE])],
                                                          given=REGISTER_INPUT), WARNING, "passed", (("g", R),),
     False, REGISTER_INPUT),
    ("a cell made from a register outside, not named", output(g=[INSIDE, LOCK], made=[("g_NEW1", LUT, [OUTSIDE])],
                                                              given=REGISTER_INPUT), "", "lock lost", (("g", R),),
     False, REGISTER_INPUT),
    ("a copy in its place released inside it", output(new=[INSIDE], new_name="g~dup", y_reads_there=False), RELEASED,
     "passed"),
    ("a copy in its place released outside it", output(new=[OUTSIDE], new_name="g~dup", y_reads_there=False),
     RELEASED, "lock lost"),
    ("a register made from a copy of it released outside", output(
        g=[INSIDE, LOCK], made=[("g~dup_NEW_REG3", REGISTER, [OUTSIDE])]), RELEASED, "lock lost"),
    ("a new atom in its place released inside it", output(new=[INSIDE], y_reads_there=False), RELEASED, "passed"),
    # A new register x reads where g was holds none of g's logic: x took it.
    ("given up, a new register where it was", output(new=[INSIDE, LOCK], y_reads_there=False, new_type=REGISTER),
     WARNING, "passed"),
    ("a new atom in its place released outside it", output(new=[OUTSIDE], y_reads_there=False), RELEASED,
     "lock lost"),
    # A lock released with the atom that carried it, which nothing
    # carries on, is named; w, new and unrelated to g, carrying its
    # rectangle does not carry it on.
    ("released, w carries its region", output(x_reads_there=False, y_reads_there=False,
                                              made=[("w", LUT, [INSIDE, LOCK])]), RELEASED, "lock lost"),
    # q, past the register after g, computes g again: g's logic lies there too.
    ("a copy past the next register, named", pushed_back(), WARNING, "passed", (("g", R),), False, PIPE_INPUT),
    ("a copy past the next register carrying it, named", pushed_back(q_extra=[INSIDE, LOCK]), WARNING,
     "lock named wrongly", (("g", R),), False, PIPE_INPUT),
    # The warnings' lists of names, however they are worded.
    ("named on a line after the first", output(), WRAPPED, "passed"),
    ("named after the warning", output(), WRAPPED.replace("  register", " register"), "lock lost"),
    ("an atom never locked named among others", output(),
     "Warning (WHOST_LOCK_GIVEN_UP): 'k', 'g' and 'm' lost their locks", "lock named wrongly"),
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
