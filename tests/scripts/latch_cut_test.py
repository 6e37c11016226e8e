#!/usr/bin/env python3
"""The comparison of netlists with MRL latches (cells that read their own
output) against its oracle: the optimised compile of the latch design agrees
with the plain one once both have their loops cut, and the optimised netlist
with one cube of a latch's cover dropped does not.

usage: latch_cut_test.py MORV-FIT LATCH-DESIGN SCRATCH"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from native_netlist import abc_verdict, latch_verdict  # noqa: E402


def compile_design(fit, design, work, name, *args):
    subprocess.run([fit, "--family", "MRL", "-q", *args, "--aux-dir", name, "-o", name + ".blif", design],
                   cwd=work, check=True)
    return name + ".blif"


def drop_a_latch_cube(src, dst):
    """src with the first cube of the first latch of two cubes or more gone."""
    lines = open(src).read().splitlines()
    for i, line in enumerate(lines):
        words = line.split()
        cubes = 0
        while i + 1 + cubes < len(lines) and not lines[i + 1 + cubes].startswith("."):
            cubes += 1
        if words[:1] == [".names"] and words[-1] in words[1:-1] and cubes >= 2:
            del lines[i + 1]
            open(dst, "w").write("\n".join(lines) + "\n")
            return
    sys.exit("no latch of two cubes in " + src)


def main():
    fit, design, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    plain = compile_design(fit, design, work, "plain")
    optimised = compile_design(fit, design, work, "opt", "--optimize")
    native = open(design).read()
    verdict, text = latch_verdict(*abc_verdict(plain, optimised, work), native, plain, optimised, work)
    if verdict != "equivalent":
        sys.exit("the optimised compile is %s:\n%s" % (verdict, text))
    drop_a_latch_cube(os.path.join(work, optimised), os.path.join(work, "changed.blif"))
    verdict, text = latch_verdict(*abc_verdict(plain, "changed.blif", work), native, plain, "changed.blif", work)
    if verdict != "refuted":
        sys.exit("a dropped latch cube is %s:\n%s" % (verdict, text))


if __name__ == "__main__":
    main()
