#!/usr/bin/env python3
"""scripts/lib/locked_regions.py against the designs it is drawn for: on MRL,
where the plain compile's legaliser splits LUTs into atoms the design does
not have, the lines lock exactly the placed logic of the design as read (its
.names and .latch outputs), and a compile of that design takes them; so does
a compile of a native design, whose names carry no flags. Rectangles of a few
LABs each, which the halves of the LUTs the legaliser splits crowd, are taken
too, with every atom the lines lock inside its own:
those halves are what the compile made, never the design's atoms. So are
chains of rectangles that turn from column to column, or stay in their
columns, and on a design whose names hold backslashes (which the native
text escapes), every atom locked to its own LAB.

usage: locked_regions_test.py MORV-FIT BLIF-DESIGN NATIVE-DESIGN ESCAPED-DESIGN SCRATCH"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import locked_regions  # noqa: E402


def compile_design(fit, design, work, name, *args):
    with open(os.path.join(work, name + ".out"), "w") as out:
        subprocess.run([fit, "--family", "MRL", "-q", *args, "--aux-dir", name, "-o", name + ".blif", design],
                       cwd=work, check=True, stdout=out)


def native_names(text):
    return set(re.findall(r'^name \d+ [0-9a-f]+ "(.*)"$', text, re.M))


def blif_logic_names(path):
    names = set()
    for line in open(path).read().splitlines():
        words = line.split()
        if words[:1] == [".names"]:
            names.add(words[-1])
        elif words[:1] == [".latch"]:
            names.add(words[2])
    return names


# (shape, LABs, rectangles) beside the two default shapes, on the BLIF design.
CROWDED_SHAPES = [("overlapping", 6, 3), ("nested", 6, 3)]


def check_inside(fit, design, work, name, regions):
    """A compile of the design with the lines takes them, every atom they
    lock inside its rectangle."""
    open(os.path.join(work, name + ".settings"), "w").write(locked_regions.settings_lines(regions))
    # The plain compile: the user's atoms are counted before the early
    # flows, so -O meets the same check (the flow tests run it too).
    compile_design(fit, design, work, name, "--settings", name + ".settings", "--native", name + ".txt")
    text = open(os.path.join(work, name + ".txt")).read()
    where = {atom: (x, y) for atom, x, y in locked_regions.atoms_of_native(text)}
    outside = [(atom, where.get(atom)) for atom, rect in regions
               if atom not in where or not locked_regions.inside(rect, where[atom])]
    if outside:
        sys.exit("%s: locked atoms missing or outside their rectangles: %s" % (name, outside[:5]))


def check_crowded_shapes(fit, design, work, placed):
    atoms = locked_regions.atoms_of_native(placed)
    for shape, labs, rectangles in CROWDED_SHAPES:
        regions = locked_regions.locked_regions(atoms, shape, labs, rectangles)
        check_inside(fit, design, work, "crowded-%s-%d-%d" % (shape, labs, rectangles), regions)
    # A chain of 12 from the LAB whose three columns by four rows hold most
    # LABs in use, turning at the top and at the bottom, and the same
    # without the turns: the turns' rectangles take atoms too.
    labs = {(x, y) for _, x, y in atoms}
    corner = max(sorted(labs), key=lambda lab: sum((lab[0] + i, lab[1] + j) in labs
                                                   for i in range(3) for j in range(4)))
    for turning in (True, False):
        regions = locked_regions.chain_regions(atoms, 12, 4, corner, turning)
        turns = {rect for _, rect in regions if rect[0] != rect[2]}
        if (len(turns) < 2) == turning:
            sys.exit("the chain's turns take atoms of %d rectangles" % len(turns))
        check_inside(fit, design, work, "chain" if turning else "columns", regions)


def lines_for(fit, design, work, name):
    """The locked names of both shapes, each shape's lines taken by a
    compile of the design; the placed native text."""
    compile_design(fit, design, work, name, "--native", name + ".txt")
    placed = open(os.path.join(work, name + ".txt")).read()
    locked = set()
    for shape in ("nested", "overlapping"):
        lines = locked_regions.settings_lines(
            locked_regions.locked_regions(locked_regions.atoms_of_native(placed), shape))
        open(os.path.join(work, shape + ".settings"), "w").write(lines)
        compile_design(fit, design, work, name + "-" + shape, "--settings", shape + ".settings")
        locked |= {line.split()[0].split("=", 1)[1] for line in lines.splitlines()}
    return locked, placed


def check_escaped_names(fit, design, work):
    compile_design(fit, design, work, "escaped", "--native", "escaped.txt")
    atoms = locked_regions.atoms_of_native(open(os.path.join(work, "escaped.txt")).read())
    if not any("\\" in name for name, _, _ in atoms):
        sys.exit("%s has no name with a backslash: nothing here to unescape" % design)
    check_inside(fit, design, work, "escaped-own", locked_regions.own_regions(atoms, len(atoms), 1))


def main():
    fit, blif, native, escaped, work = map(os.path.abspath, sys.argv[1:6])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check_escaped_names(fit, escaped, work)
    locked, placed = lines_for(fit, blif, work, "blif")
    placed_names = native_names(placed)
    if not any("_LEGAL" in n for n in placed_names):
        sys.exit("the plain compile of %s split no LUT: nothing here to leave out" % blif)
    expected = placed_names & blif_logic_names(blif)
    if locked != expected:
        sys.exit("locked but not of the design: %s\nof the design but not locked: %s" %
                 (sorted(locked - expected)[:5], sorted(expected - locked)[:5]))
    check_crowded_shapes(fit, blif, work, placed)
    locked, _ = lines_for(fit, native, work, "native")
    of_design = native_names(open(native).read())
    if not locked or not locked <= of_design:
        sys.exit("native design: %d locked, not of the design: %s" % (len(locked), sorted(locked - of_design)[:5]))


if __name__ == "__main__":
    main()
