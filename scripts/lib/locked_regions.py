#!/usr/bin/env python3
"""Locked regions that nest or overlap, built from where a plain compile
placed the atoms, so that a legal placement is known to exist: every atom
is locked to a rectangle that holds the LAB (or RAM or DSP block) the plain
compile put it in, and the rectangles share the sites between them.

  locked_regions.py PLACED.txt SHAPE [--labs N] [--rectangles K]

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
Pins are never locked; neither are atoms without a name or with a blank
in it (a settings line names an atom by its first word), nor atoms the
compile made, which the design it read does not have (on MRL the
legaliser's halves of a LUT it splits, pn3104gat_LEGAL0): their names carry
the flag of a name made in the compile or held by the host.
"""
import argparse
import sys

# The pin and clock-buffer atom types of each family (its code in the native
# text's node lines), as platform/cdb/cdb_types.cpp lists them.
IO_TYPES = {6: (251, 250), 9: (228, 231), 10: (264, 267), 24: (277, 287), 34: (179, 182),
            41: (179, 182), 42: (203, 206), 47: (16, 19)}
# The flags of a name line (platform/hdb/hdb_instance_name.h) that mark a
# name the compile made (synthesized) or the host made for itself (protected).
MADE_NAME_FLAGS = 0x2000 | 0x10000000


def atoms_of_native(text):
    """(name, x, y) of every placed atom of the design the compile read but
    the pins, in the file's order."""
    names, atoms, family, node = {}, [], None, None
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "family":
            family = int(words[1])
        elif words[0] == "name" and not int(words[2], 16) & MADE_NAME_FLAGS:
            names[words[1]] = line.split('"', 1)[1].rsplit('"', 1)[0]
        elif words[0] == "node":
            io = int(words[3]) in IO_TYPES.get(family, ())
            node = None if io else names.get(words[4])
        elif words[0] == "loc" and node is not None and int(words[1]) >= 0:
            if node and not any(c.isspace() for c in node):
                atoms.append((node, int(words[1]), int(words[2])))
            node = None
    return atoms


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


def settings_lines(regions):
    return "".join("locked_region=%s %d %d %d %d\n" % ((name,) + rect) for name, rect in regions)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("placed")
    ap.add_argument("shape", choices=["nested", "overlapping"])
    ap.add_argument("--labs", type=int, default=0, help="lock the atoms of this many LABs (0: all)")
    ap.add_argument("--rectangles", type=int, default=3)
    a = ap.parse_args()
    with open(a.placed, encoding="utf-8") as f:
        atoms = atoms_of_native(f.read())
    sys.stdout.write(settings_lines(locked_regions(atoms, a.shape, a.labs, a.rectangles)))


if __name__ == "__main__":
    main()
