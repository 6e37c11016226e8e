#!/usr/bin/env python3
"""Makes a design whose every register is cleared by one reset.

Each `.latch` of the input BLIF becomes a flip-flop on the same clock and
edge (`$_DFF_PP0_` on the rising edge, `$_DFF_NP0_` on the falling one)
whose reset is the output of a synchroniser on that edge: the new input
`rst` through registers named morv_rst_m (and more) and, last, morv_rst_s;
for the falling-edge registers of a design with registers on both edges,
through morv_rst_fe_m and morv_rst_fe_s, clocked on the falling edge.

  make-async-reset-design.py in.blif out.blif [--extra-sync K] [--extra-sync-fe K]

--extra-sync K puts K more registers between the synchroniser and the
resets it drives (--extra-sync-fe: the falling edge's synchroniser): the
reference a pipelined compile is compared with.
"""
import argparse
import os
import sys


def logical_lines(text):
    line = ""
    for raw in text.splitlines():
        raw = raw.split("#", 1)[0].rstrip()
        if raw.endswith("\\"):
            line += raw[:-1] + " "
            continue
        line += raw
        if line.strip():
            yield line.strip()
        line = ""
    if line.strip():
        yield line.strip()


# Per clock edge: the flip-flop a latch becomes, and the names of its
# synchroniser's registers (the first and the last) and of the extra ones.
EDGES = {"re": ("$_DFF_PP0_", "morv_rst_m", "morv_rst_s", "morv_rst_x"),
         "fe": ("$_DFF_NP0_", "morv_rst_fe_m", "morv_rst_fe_s", "morv_rst_fe_x")}


def convert(text, extras, source):
    """The design with its registers cleared by the synchroniser of their
    edge, each followed by extras[edge] more registers."""
    out = ["# %s with every register cleared by one synchronised reset (scripts/make-async-reset-design.py)." % source]
    clock, edges = None, []
    for line in logical_lines(text):
        words = line.split()
        if words[0] == ".latch":
            if len(words) < 5 or words[3] not in EDGES:
                sys.exit("make-async-reset-design: a .latch without a clock edge: " + line)
            d, q, edge, clk = words[1], words[2], words[3], words[4]
            if clock is None:
                clock = clk
            elif clk != clock:
                sys.exit("make-async-reset-design: more than one clock (%s, %s)" % (clock, clk))
            edges += [edge] if edge not in edges else []
            cell, _, _, extra = EDGES[edge]
            out.append(".subckt %s C=%s D=%s Q=%s R=%s%d" % (cell, clk, d, q, extra, extras[edge]))
        elif words[0] == ".end":
            continue
        else:
            out.append(line)
    if clock is None:
        sys.exit("make-async-reset-design: the design has no register")
    body = []
    inputs_done = False
    for line in out:
        body.append(line)
        if line.startswith(".inputs") and not inputs_done:
            body.append(".inputs rst")
            inputs_done = True
    text = "\n".join(body)
    latches = ""
    for edge in sorted(edges, reverse=True):
        _, first, last, extra = EDGES[edge]
        chain = ["rst", first, last] + ["%s%d" % (extra, k) for k in range(1, extras[edge] + 1)]
        text = text.replace("R=%s%d" % (extra, extras[edge]), "R=" + chain[-1])
        for a, b in zip(chain, chain[1:]):
            latches += ".latch %s %s %s %s 0\n" % (a, b, edge, clock)
    return text + "\n" + latches + ".end\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--extra-sync", type=int, default=0)
    parser.add_argument("--extra-sync-fe", type=int, default=0)
    args = parser.parse_args()
    if args.extra_sync < 0 or args.extra_sync_fe < 0:
        sys.exit("make-async-reset-design: --extra-sync and --extra-sync-fe must be 0 or more")
    with open(args.input) as f:
        text = convert(f.read(), {"re": args.extra_sync, "fe": args.extra_sync_fe}, os.path.basename(args.input))
    with open(args.output, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
