#!/usr/bin/env python3
"""Locked regions that nest or overlap, built from where a plain compile
placed the atoms, so that a legal placement is known to exist: every atom
is locked to a rectangle that holds the LAB (or RAM or DSP block) the plain
compile put it in, and the rectangles share the sites between them.

  locked_regions.py PLACED.txt SHAPE [--labs N] [--rectangles K] [--rows R] [--at X Y]
                    [--atoms N] [--seed S]

PLACED.txt is the native text a plain compile wrote (--native); the
settings lines (locked_region=ATOM X1 Y1 X2 Y2) go to standard output. They
name atoms of the design that compile read: give them to a compile of that
design (the BLIF or native file), not of PLACED.txt.
From a module: atoms_of_native(text) and locked_regions(atoms, shape, ...).

Shapes, over the N LABs nearest the fullest one (all with N = 0), taken in
order of their distance from it:
  nested      K rectangles, each the box of a longer run of those LABs, so
              that each holds the one before; an atom goes to the smallest
              rectangle holding its LAB.
  overlapping K rectangles, each the box of its share of the run and of the
              first LAB of the next share, whose atoms go to the next one.
Shapes along a walk up R LABs of one column in use from the LAB at X Y (the
fullest one by default), down the next column in use, up the next, ...:
  chain       K rectangles of two LABs, up or down a column and from one
              column to the next at each turn, each sharing one LAB with the
              next; the atoms of each LAB of the walk go to the rectangles
              holding it in turn, in the file's order.
  columns     the same LABs and rectangles without those of the turns: a
              chain up or down each column, apart.
And over all LABs in use:
  own         N atoms drawn at random (with seed S), each locked to the one
              LAB it is in.
Pins are never locked; neither are atoms without a name or with a blank
in it (a settings line names an atom by its first word), nor atoms the
compile made, which the design it read does not have (on MRL the
legaliser's halves of a LUT it splits, pn3104gat_LEGAL0): their names carry
the flag of a name made in the compile or held by the host.
"""
import argparse
import random
import re
import sys

# The pin and clock-buffer atom types of each family (its code in the native
# text's node lines), as platform/cdb/cdb_types.cpp lists them.
IO_TYPES = {6: (251, 250), 9: (228, 231), 10: (264, 267), 24: (277, 287), 34: (179, 182),
            41: (179, 182), 42: (203, 206), 47: (16, 19)}
# The flags of a name line (platform/hdb/hdb_instance_name.h) that mark a
# name the compile made (synthesized) or the host made for itself (protected).
MADE_NAME_FLAGS = 0x2000 | 0x10000000


def unquoted(text):
    """A quoted field of the native text without its escapes (a backslash
    before the character it keeps, \\n a new line)."""
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)


def placed_nodes(text):
    """[name, made, x, y, rect] of every placed atom of a native text but the
    pins, in the file's order: made is whether the compile made its name,
    rect (x1, y1, x2, y2) where the atom is locked, else None."""
    names, out, family, node = {}, [], None, None
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "family":
            family = int(words[1])
        elif words[0] == "name":
            made = bool(int(words[2], 16) & MADE_NAME_FLAGS)
            names[words[1]] = (unquoted(line.split('"', 1)[1].rsplit('"', 1)[0]), made)
        elif words[0] == "node":
            io = int(words[3]) in IO_TYPES.get(family, ())
            node = None if io else [*names.get(words[4], ("", False)), -1, -1, None]
            if node is not None:
                out.append(node)
        elif words[0] == "loc" and node is not None:
            node[2], node[3] = int(words[1]), int(words[2])
        elif words[0] == "asgn" and node is not None and int(words[3]) >= 0:
            node[4] = tuple(int(w) for w in words[3:7])
    return [n for n in out if n[2] >= 0]


def atoms_of_native(text):
    """(name, x, y) of every placed atom of the design the compile read but
    the pins, in the file's order."""
    return [(name, x, y) for name, made, x, y, _ in placed_nodes(text)
            if name and not made and not any(c.isspace() for c in name)]


def locks_of_native(text):
    """(name, x, y, rect) of every placed atom of a native text but the
    pins, the compile's own too: rect is (x1, y1, x2, y2) for a locked atom,
    None for a free one."""
    return [(name, x, y, rect) for name, _, x, y, rect in placed_nodes(text)]


def box(labs):
    xs = [x for x, _ in labs]
    ys = [y for _, y in labs]
    return (min(xs), min(ys), max(xs), max(ys))


def inside(rect, lab):
    return rect[0] <= lab[0] <= rect[2] and rect[1] <= lab[1] <= rect[3]


def labs_by_distance(atoms, labs):
    """The LABs in use, nearest the fullest first (ties by position)."""
    count = {}
    for _, x, y in atoms:
        count[(x, y)] = count.get((x, y), 0) + 1
    centre = min(count, key=lambda lab: (-count[lab], lab))
    order = sorted(count, key=lambda lab: (max(abs(lab[0] - centre[0]), abs(lab[1] - centre[1])), lab))
    return order[:labs] if labs > 0 else order


def shares(order, k):
    """The run cut into k consecutive shares, none empty."""
    k = max(1, min(k, len(order)))
    bounds = [round(i * len(order) / k) for i in range(k + 1)]
    return [order[bounds[i]:bounds[i + 1]] for i in range(k)]


def locked_regions(atoms, shape, labs=0, rectangles=3):
    """[(name, (x1, y1, x2, y2))] for the atoms of the chosen LABs."""
    if not atoms:
        return []
    order = labs_by_distance(atoms, labs)
    parts = shares(order, rectangles)
    taken = set(order)
    if shape == "nested":
        rects, run = [], []
        for part in parts:
            run += part
            rects.append(box(run))

        def rect_of(lab):
            return next(r for r in rects if inside(r, lab))
    elif shape == "overlapping":
        rects = [box(part + parts[i + 1][:1] if i + 1 < len(parts) else part) for i, part in enumerate(parts)]
        share_of = {lab: i for i, part in enumerate(parts) for lab in part}

        def rect_of(lab):
            return rects[share_of[lab]]
    else:
        raise ValueError("unknown shape '%s'" % shape)
    return [(name, rect_of((x, y))) for name, x, y in atoms if (x, y) in taken]


def walk(atoms, rows, at=None):
    """The LABs up `rows` LABs of one column in use from `at` (the fullest
    LAB by default), down the next column in use, and so on, in order."""
    count = {}
    for _, x, y in atoms:
        count[(x, y)] = count.get((x, y), 0) + 1
    if at is None:
        at = min(count, key=lambda lab: (-count[lab], lab))
    columns = sorted({x for x, _ in count if x >= at[0]})
    up = list(range(at[1], at[1] + rows))
    return [[(x, y) for y in (up if i % 2 == 0 else up[::-1])] for i, x in enumerate(columns)]


def chain_rectangles(atoms, rectangles, rows, at=None):
    """[(rect, turn)] along the walk: two LABs up or down each column, and
    from the end of one column to the start of the next."""
    rects = []
    previous = None
    for column in walk(atoms, rows, at):
        for i, lab in enumerate(column):
            if len(rects) >= rectangles:
                return rects
            if previous is not None:
                turn = i == 0
                rects.append((box([previous, lab]), turn))
            previous = lab
    return rects


def chain_regions(atoms, rectangles, rows, at=None, turning=True):
    """[(name, rect)]: the atoms of each LAB of the chain, each locked to
    the rectangles holding its LAB in turn."""
    rects = [rect for rect, turn in chain_rectangles(atoms, rectangles, rows, at) if turning or not turn]
    seen = {}
    out = []
    for name, x, y in atoms:
        holding = [rect for rect in rects if inside(rect, (x, y))]
        if not holding:
            continue
        k = seen.get((x, y), 0)
        seen[(x, y)] = k + 1
        out.append((name, holding[k % len(holding)]))
    return out


def own_regions(atoms, count, seed):
    """[(name, rect)]: `count` atoms drawn at random, each locked to its LAB."""
    drawn = random.Random(seed).sample(range(len(atoms)), min(count, len(atoms)))
    return [(atoms[i][0], (atoms[i][1], atoms[i][2], atoms[i][1], atoms[i][2])) for i in sorted(drawn)]


def settings_lines(regions):
    return "".join("locked_region=%s %d %d %d %d\n" % ((name,) + rect) for name, rect in regions)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("placed")
    ap.add_argument("shape", choices=["nested", "overlapping", "chain", "columns", "own"])
    ap.add_argument("--labs", type=int, default=0, help="lock the atoms of this many LABs (0: all)")
    ap.add_argument("--rectangles", type=int, default=None, help="3 (nested, overlapping), 50 (chain, columns)")
    ap.add_argument("--rows", type=int, default=18, help="LABs up each column of a chain")
    ap.add_argument("--at", type=int, nargs=2, metavar=("X", "Y"), help="the chain's first LAB")
    ap.add_argument("--atoms", type=int, default=2000, help="atoms locked to their own LAB")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    with open(a.placed, encoding="utf-8") as f:
        atoms = atoms_of_native(f.read())
    if a.shape in ("chain", "columns"):
        at = tuple(a.at) if a.at else None
        regions = chain_regions(atoms, a.rectangles or 50, a.rows, at, a.shape == "chain")
    elif a.shape == "own":
        regions = own_regions(atoms, a.atoms, a.seed)
    else:
        regions = locked_regions(atoms, a.shape, a.labs, a.rectangles or 3)
    sys.stdout.write(settings_lines(regions))


if __name__ == "__main__":
    main()
