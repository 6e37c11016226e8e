#!/usr/bin/env python3
"""The conformance matrix of the native form: README's table of what the
reader takes (every state and property on every input port of every atom
kind of every family), walked through every algorithm.

Designs, per family: the plain --native output of designs/counter.blif and
of it with -O, and of designs/two_edge_datapath.blif (registers on both
edges of one clock, each edge's reading the other's through LUTs); the
family's bundled designs/*.txt; and designs made for it: a DSP or RAM block
from another family's where none of its own holds one, the counter with a
clock buffer on its clock, the counter with its two last registers (UVO:
their logic cells) given every control the kind has (enable, clear,
synchronous clear, load and data, asynchronous load and data), each driven
by a pin, a register or a LUT, and a carry chain where no bundled design
has one (adder_chain_brk; on ZEPLA and TEV its chain cells made 4-input
adders); on BRK, MRL, KESTLIN, RZK and OBRAN adder_chain_brk's plain output
with each cell's shareout read by the next cell's sharein.

Cases, per family:
  - on every input port of every kind the designs hold: each state alone
    (driven, GND, VCC, open, absent); each property bit alone on the term's
    own state; each property class (inversion, global setting, delay chain
    with its index, signal probe), and all four at once, with each state but
    absent; and, for each kind of atom that drives the port somewhere, the
    term's inversion flipped where it stays on that driver (the counter's
    last such term where it has one: its most significant bit ends the
    longest path). A property never moves a driven term off its driver; a
    term made driven reads an input pin (a clock port the clock). The
    variants of a port take turns among the atoms with a term of it (the
    driven state alone goes to one without a driven term), and one that
    writes the netlist another of the port wrote is left out. A DSP output
    block's data input no signal drives is driven by a multiplier the block
    reads, too, so that the block's mode alone decides whether it reads it;
  - several terms of one atom at once, on the atom of each kind with the
    most terms (the register with every control): every inversion flipped,
    every property on every term, a state and a property class on each term
    in turn;
  - must_keep, dont_touch, a locked region of its own, and nested and
    overlapping pairs of regions around the plain placement, on every atom
    of the counter and the first atom of each kind elsewhere; on the first
    atom of each kind, a lock both in the netlist (an asgn line) and in the
    settings, to the same rectangle; and every atom of each design and of
    the S-box ROM (designs/sbox_rom_k*.blif) locked by locked_regions.py
    (the atoms of the design as read) to three nested or overlapping
    rectangles over all its LABs and over three, and over all with each
    rectangle reaching the RAM column nearest it; on MRL every LUT of the
    counter's fullest LAB locked to that LAB alone, and every user LUT of
    each LAB that holds a half the legaliser split a LUT into (in the plain
    compile of bench/iscas89_k6/s5378.blif, the case's input) locked to its
    LAB; on BRK and MRL each atom that resynthesis, retiming or BDD
    resynthesis removes of REMOVED_LOCKS (tseng's n_n4259 and n_n3430,
    s5378's nn2977gat and nn586gat) locked alone around its placement, and
    on BRK the counter's c0, which the sweeper removes into its two readers,
    locked to its LAB with every other LUT there but those readers;
  - shapes: the counter's last register with sload tied to VCC and sdata
    read inverted from its d's LUT (every run, retiming's power-up choice);
    a probe on the input of LUT n7 that c7 drives, which algorithms fold;
    the counter with r7 powering up at 1, its plain compile proved against
    that BLIF source; designs/two_edge_datapath.blif with every register
    cleared by a synchroniser on its own clock edge
    (scripts/make-async-reset-design.py), both resets forced to be
    pipelined at the shortest reach, so that asynchronous pipelining makes
    registers on both edges (not on UVO, which runs nothing after
    placement);
  - memory files (not on MRL and UVO): the S-box ROM as logic-to-RAM
    mapping wrote it with its last S-box's address registers kept, so that
    the others are RAMs naming the memory files it stored (each run finds
    them in its folder's db/) and the last one logic the mapping runs map
    (where the family's mapping then maps none, the whole ROM mapped);
  - the global setting, delay chain and probe on a term left on each kind
    of driver, as the inversion flipped there, plain and -O.

Runs: plain, -O, each algorithm alone at each flow point the family's lists
run it at (and BDD_SYN, RWR and MANUAL's demux early): retiming also
skew-driven (RTM(SKEW_RTM=1)| where the lists run that mode: not on MRL and
UVO) and on BRK on the second engine (fsyn_enable_new_retiming, early and
late); asynchronous pipelining after placement behind its early run, which
picks the resets it pipelines (PIPE_ASYNC()|PIPE_ASYNC()); on OBRAN
per-instance pipelining (PIPELINE()) of one register by one more: the
case's changed atom where that is a register of the register mode (390)
clocked by a signal, else the last such register, none the user keeps;
and for the region and memory-file cases logic-to-RAM mapping early with
its aggressive setting (it maps the S-box ROM and little else; not on MRL
and UVO). Every
case gets every run but a property bit other than the inversion alone, the
pairs of a property class other than the inversion with a state, and all
properties at once: what they add is the reader's and the writer's work,
which the plain compile's checks below see in full, so they get the plain
compile and -O (every algorithm of the family's lists once), and all
properties on a driven term every retiming run too, as an inverted driven
term feeds retiming's choice of power-up values.

Checks, each a failure named in the table:
  - exit 0, or a refusal at read naming a line the change touched or the
    changed atom's line (or the file alone, for a pin name BLIF cannot
    write), for a reason README gives for that shape: its message must be
    the reader's for a rule README states that the case breaks (README's
    table of the native form, parsed from README.md, lacks the term's state
    or property; a chain input entered from elsewhere, a chained 6-input
    cell reading datae or datag, a read register-cascade input, a cell with
    no output outside a chain), or for one of the reasons README gives for
    refusing a change on a RAM or DSP block where the case made it true (a
    block the system cannot model; a driven input README names as one the
    block's function does not read; a DSP output block reading other atoms
    than one to four multipliers; the data inputs README says a DSP output
    block's mode adds, by the mode its netlist gives it, are read); never
    exit 2 or a signal; any other refusal fails, and so does a refusal
    after the plain compile passed;
    a refusal of a settings line passes only for a reason README gives for
    that setting and atom (a rectangle that holds no site of the atom's
    kind or has no room for its atoms: the matrix draws its rectangles
    around the plain placement, which they hold); and a plain compile that
    reads a netlist README refuses fails (also for the reasons it gives for
    a block: a driven input the block does not read, a DSP output block
    reading other atoms than multipliers);
  - each output proved against the plain compile of the same case (of
    what a run that pipelines should make: for PIPELINE(), the input with a
    register behind the pipelined one, clocked, enabled and cleared as it
    is, that takes its readers; where asynchronous pipelining pipelined the
    resets of the async-reset design, that design with as many more
    synchroniser registers as the run's table gives) by ABC
    (cec; dsec, then dsec -r; morv-cosim where ABC cannot decide; netlists
    with MRL latches with each cell that reads its own output cut; a pair
    with registers on both edges of a clock, which ABC steps at once, in
    half-cycle steps: each register loads in the steps of its edge), which
    also sees the registers' power-up values;
  - the plain compile's native netlist holds each changed term as the case
    has it: its state, property bits, delay-chain index and driver;
  - against the unchanged design's plain compile: a case that flips only
    the inversion of a driven term its atom reads (a register's or output
    pin's data, a LUT input its mask reads, the carry into an adder whose
    sum is read) differs; one that changes nothing but global-setting,
    delay-chain or probe bits, and a constraint case, is equivalent;
  - the native netlist of every run reads again, and what it reads is
    proved equivalent to the BLIF the run wrote (each text read and each
    pair proved once);
  - each register of a run's native netlist clocked on the edge (clock
    inversion) of the plain compile's register of its name, and each one
    an algorithm made on the clock and edge of what it was made from, which
    its name says (the longest part of it that names an atom of the plain
    compile, cut where a made name's suffix starts: retiming's _NEW_REG<n>,
    duplication's ~dup_<n>): that register, a block's clocks, or, for a
    register retiming named after an atom it pushed one through, the
    registers next to that atom across logic;
  - every probe of the input written in every run on a term of its atom
    that reads the signal it tapped, and no other probe;
  - every kept atom present by name; a dont_touch atom's lines in the
    written native netlist the input's but for its location; a must_keep
    atom of its kind, its outputs proved with the run's (made outputs of
    both netlists); every user-locked atom inside its own rectangle,
    carrying that region, and every atom that carries a region inside it;
    the lock rule, carrying a rectangle meaning carrying it or one inside
    it, judged from the two netlists, the names of the atoms the warnings
    give (WHOST_LOCK_GIVEN_UP, WHOST_LOCK_RELEASED: each in single quotes,
    on the warning's first line or the lines after it that start with two
    spaces) and the names algorithms give what they make (the atoms made
    from an atom of the input: the longest part of the name naming one,
    cut where a made suffix starts): where some of a user-locked atom's
    logic certainly lies in an atom that carries neither its rectangle nor
    one inside it (one made from it, or a reader that took it from it
    removed, not one that may have dropped it first; a register's logic
    goes to no LUT), the warning names it; where everything that may hold
    its logic carries its rectangle (the atom, what took it, what was made
    from it or from an atom after it up to the next registers, which a
    register crossing it is named after), it names it not; it names only
    atoms the user locked; a lock released with an atom made from it is
    carried on or named; an atom carries a rectangle only where it took
    the logic of an atom locked there (a reader of one removed, or one
    that now reads what the logic it copied read) or was made from one
    near it through logic, or from one removed; a register made from a
    locked atom lying where their rectangles meet carries where they meet
    (unless the warning names an atom whose rectangle misses that); a
    user-locked atom the run removed and the warning does not name has its
    lock carried on by the one atom that took it, atoms locked there, or
    an atom made from it; and in a run that runs nothing before placement,
    no taker that carries the rectangle lay outside it in the plain
    compile's placement, which is the run's before its algorithms;
  - no memory file the input names changed, and none stored that no RAM of
    the run's netlist names;
  - no warning said twice; no proof left undecided.

It prints a table per family and run, the failing groups (--findings), the
cases, runs and CPU seconds (user and system) of the compiles and checks, and
exits 1 on any failure. A failing case's folder stays (every one with
--keep), each run's messages (messages.txt) beside what it wrote.

The sweep (--sweep) instead reads tseng, frisc and s38417 (bench/mcnc_k4)
on BRK, MRL, KESTLIN and RZK with their atoms locked around their plain
compile's placement (seed 1), a chain of 20 rectangles of two LABs turning
every 5 LABs and every atom in its own LAB, compiles each plain, with -O
and with each retiming run of the family's (skew-driven, on the second
engine, early and late), and judges each run's locks and warnings by the
lock rule above; it prints a row per family, design, lock file and run.

Usage: scripts/conformance-matrix.py [--build DIR] [--jobs J] [--family F ...]
           [--only REGEX] [--runs REGEX] [--slice ci] [--work DIR] [--keep]
           [--findings FILE] [--list] [--sweep]
"""

import argparse
import collections
import concurrent.futures
import functools
import hashlib
import os
import re
import resource
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import locked_regions as lr  # noqa: E402
import native_netlist as nn  # noqa: E402

PORT_NAMES = {0: "asdata", 1: "aload", 2: "cin", 5: "clr", 6: "clk", 7: "ena", 11: "dataa", 12: "datab",
              13: "datac", 14: "datad", 15: "datae", 16: "dataf", 17: "datag", 18: "d", 28: "sclr",
              29: "sdata", 30: "sload", 32: "clk0", 33: "clk1", 34: "ena0", 35: "ena1", 36: "clr0",
              37: "clr1", 38: "clk0ena", 67: "inclk", 78: "portadatain", 79: "portbdatain", 85: "portawe",
              86: "portare", 90: "datain2", 97: "portbwe", 98: "portbre", 102: "chainin0",
              103: "chainin1", 104: "portaaddr", 105: "portbaddr", 140: "scanina", 141: "scaninb",
              164: "regctl", 165: "regcascin", 268: "sharein"}

# Property bits, each alone: (name, bits, delay-chain index). The global
# setting is a field of five bits, each a candidate of its own.
INVERSION, GLOBAL, DELAY_CHAIN, PROBE = 0x4, 0x1f0, 0x200 | 0x4000000 | 0x8000000, 0x10000000
PROPERTY_BITS = [("no property bit", 0, -1), ("inversion", INVERSION, -1), ("active low", 0x8, -1),
                 ("global 1", 0x10, -1), ("global 2", 0x20, -1), ("global 4", 0x40, -1),
                 ("global 8", 0x80, -1), ("global -16", 0x100, -1), ("delay chain", 0x200, -1),
                 ("delay chain use", 0x4000000, 3), ("user delay chain", 0x8000000, -1),
                 ("signal probe", 0x10000000, -1), ("bit 29", 0x20000000, -1), ("bit 30", 0x40000000, -1),
                 ("bit 31", 0x80000000, -1)]
# README's property classes, each set with every state, and all at once; a
# delay chain with every bit of it and an index.
PROPERTY_CLASSES = [("inversion", INVERSION, None), ("global setting", GLOBAL, None),
                    ("delay chain", DELAY_CHAIN, 3), ("signal probe", PROBE, None)]
EVERY_PROPERTY = ("every property", INVERSION | GLOBAL | DELAY_CHAIN | PROBE, 3)
PROPERTY_MASK = 0xffffffff & ~3 & ~nn.INDEX_MASK
STATES = ["driven", "GND", "VCC", "open", "absent"]
STATE_NAMES = {v: k for k, v in nn.STATE_BITS.items()}
CONSTRAINTS = ["must_keep", "dont_touch", "locked", "nested", "overlapping"]
# Every atom of a design locked around its plain placement: (shape, LABs
# taken, 0 for all, rectangles, and whether each rectangle reaches the RAM
# column nearest the placement, so that a RAM made from their logic finds
# sites there, which they share).
REGION_SHAPES = [("nested", 0, 3, False), ("overlapping", 0, 3, False), ("nested", 3, 3, False),
                 ("overlapping", 3, 3, False), ("nested", 0, 3, True), ("overlapping", 0, 3, True)]
RAM_COLUMNS = {"BRK": (8, 24, 40, 56, 72), "UVO": (8, 24)}
# The controls of a register (a UVO logic cell's register alike) besides
# its data and clock.
CONTROL_PORTS = [7, 5, 28, 30, 29, 1, 0]
# Bits of a node's bits word: a 4-input cell's LUT reads datac, not cin; a
# UVO cell's LUT reads cin, not datac.
FOUR_INPUT_COMB, LUTMASK_FLAG = 0x20000000, 0x10000000

# What a case goes through: every run, or the runs that read and write it
# (plain and -O), with the family's retiming runs too.
ALL_RUNS, READER_RUNS, RETIMING_RUNS = "every run", "plain and -O", "plain, -O and retiming"


def family_runs(family):
    """(label, morv-fit arguments) of each run a case gets in the family:
    plain, -O, and each algorithm alone at each flow point the family's
    lists run it at (and BDD_SYN, RWR and MANUAL's demux early): retiming
    skew-driven too where the lists run it so, and on the second engine
    where the family has one; asynchronous pipelining after placement
    behind its early run, which picks the resets it pipelines; per-instance
    pipelining of a register of the case where the family has it."""
    ts = lambda s: ["--test-string", s]  # noqa: E731
    runs = [("plain", []), ("-O", ["-O"]), ("RTM()|", ts("RTM()|")), ("RESYN()|", ts("RESYN()|")),
            ("BDD_SYN()|", ts("BDD_SYN()|")), ("RWR()|", ts("RWR()|"))]
    if family not in ("MRL", "UVO"):
        runs.append(("RTM(SKEW_RTM=1)|", ts("RTM(SKEW_RTM=1)|")))
    if family == "BRK":
        second = ["--set", "fsyn_enable_new_retiming=on"]
        runs += [("RTM()| second engine", second + ts("RTM()|")), ("|RTM() second engine", second + ts("|RTM()"))]
    late = family not in ("MRL", "UVO")
    if late:
        runs += [("|RTM()", ts("|RTM()")), ("|RESYN()", ts("|RESYN()")), ("|REP()", ts("|REP()"))]
    if family in ("BRK", "TEV", "KESTLIN", "RZK", "OBRAN"):
        runs.append(("|RESPLIT()", ts("|RESPLIT()")))
    if family == "OBRAN":
        runs.append(("PIPELINE()", ["--settings", "{pipeline}"] + ts("PIPELINE()")))
    if family != "UVO":
        runs += [("PIPE_ASYNC()|", ts("PIPE_ASYNC()|")), ("PIPE_ASYNC()|PIPE_ASYNC()", ts("PIPE_ASYNC()|PIPE_ASYNC()")),
                 ("MANUAL demux", ["--set", "fsyn_read_manual_ops_file=on"] + ts("MANUAL(FILE={demux})|"))]
    if family == "MRL":
        runs += [("LIR()|", ts("LIR()|")), ("INV_PUSH()|", ts("INV_PUSH()|"))]
    if family not in ("MRL", "UVO"):
        # Logic-to-RAM mapping maps the S-box ROM (with its aggressive
        # setting) and nothing else of the designs.
        runs.append(("RAM_MAP()|", ["--set", "fsyn_ram_map_use_aggressive_srt=on"] + ts("RAM_MAP()|")))
    if family == "UVO":
        runs += [("RTM(NP=2:SRT=0.15:NI=8:HCI=4)|", ts("RTM(NP=2:SRT=0.15:NI=8:HCI=4)|")),
                 ("RTM(NP=3:SRT=0.05:NI=8:HCI=2)|", ts("RTM(NP=3:SRT=0.05:NI=8:HCI=2)|")),
                 ("|RTM()|", ts("|RTM()|"))]
    return runs


def runs_of(case, runs):
    """The runs of the family the case goes through: logic-to-RAM mapping
    only where the S-box ROM may be, in the region and memory-file cases."""
    runs = [r for r in runs if r[0] != "RAM_MAP()|" or case.kind in ("regions", "memory files")]
    if case.runs == ALL_RUNS:
        return runs
    return [r for r in runs if r[0] in ("plain", "-O") or (case.runs == RETIMING_RUNS and "RTM" in r[0])]


# ---------------------------------------------------------------- designs

def translate(text, source, target):
    """A native design of family source read as one of family target: the
    same atoms by kind, a 6-input mask cut to 4 inputs for a 4-input family."""
    out = []
    for line in text.split("\n"):
        words = line.split()
        if words and words[0] == "family":
            line = "family %d" % nn.FAMILIES[target]
        elif words and words[0] == "node":
            kind = nn.kind_of(source, int(words[3]), int(words[2]))
            kind = "logic cell" if target == "UVO" and kind in ("combinational cell", "register") else kind
            words[2], words[3] = str(nn.FAMILIES[target]), str(nn.KIND_TYPES[target][kind])
            line = " ".join(words)
        elif words and words[0] == "mask" and target in nn.FOUR_INPUT and words[1] == "6":
            line = "  mask 4 %x" % (int(words[2], 16) & 0xffff)
        out.append(line)
    return "\n".join(out)


def kind_of_node(native, family, node):
    info = native.nodes[node]
    return nn.kind_of(family, info["type"], info["family"])


def clock_outputs(native):
    """The outputs that feed a clock port."""
    return {key for key, k in native.fanouts.items()
            if any(set(native.term(*map(int, s.split("."))).usages) & nn.CLOCK_PORTS
                   for s in native.rows[k][0].split()[4:])}


def with_clock_buffer(text, family):
    """The counter's clock through a clock buffer."""
    native = nn.Native(text)
    clocks = clock_outputs(native)
    if not clocks:
        return None
    clock = max(clocks)
    lines = text.split("\n")
    names = [k for k, line in enumerate(lines) if line.startswith("name ")]
    name = len(names)
    lines.insert(names[-1] + 1, 'name %d 0 "clock_buffer"' % name)
    native = nn.Native("\n".join(lines))
    buffer = max(native.nodes) + 1
    k = native.fanouts[clock]
    sinks = native.rows[k][0].split()[4:]
    native.set_line(k, "fanout %d %d : %d.0" % (clock[0], clock[1], buffer))
    first_fanout = min(native.fanouts.values())
    block = ["node %d %d %d %d" % (buffer, nn.FAMILIES[family], nn.KIND_TYPES[family]["clock buffer"], name),
             "  in 0 67 0 0 1 -1", "  out 0 21 0 -1 %d" % name,
             "fanout %d 0 : %s" % (buffer, " ".join(sinks))]
    native.rows[first_fanout:first_fanout] = [[line, False] for line in block]
    return native.text()


def with_every_control(text, family):
    """The counter with its two last registers (on UVO their logic cells)
    given every control the kind has, each driven by another output that no
    clock reads: the count enable and clear pins, the other registers and
    the LUTs in turn, so that the writer, retiming and duplication meet
    every control at once and an inverted control is read from logic."""
    native = nn.Native(text)
    kind = "logic cell" if family == "UVO" else "register"
    registers = [n for n in native.nodes if kind_of_node(native, family, n) == kind
                 and native.find_term(n, 6) is not None]
    changed = registers[-2:]
    clocks = clock_outputs(native)
    groups = collections.defaultdict(list)
    for key in sorted(native.fanouts):
        if key not in clocks and key[0] not in changed:
            groups[kind_of_node(native, family, key[0])].append(key)
    drivers = [groups[g] for g in sorted(groups)]
    fixed, _ = nn.kind_ports(family, kind)
    for r, node in enumerate(changed):
        for j, port in enumerate(CONTROL_PORTS):
            group = drivers[(j + r) % len(drivers)]
            slot = native.find_term(node, port)
            if slot is None:
                slot = native.add_term(node, port, fixed, nn.STATE_BITS["open"])
            native.set_state(node, slot, "driven", group[(j + 3 * r) % len(group)])
    return native.text()


def has_chain(native):
    """True when a chain input of the design is driven (by the chain link
    before it, as the reader allows only that)."""
    return any(set(native.term(*map(int, sink.split("."))).usages) & {2, 268, 102, 103}
               for k in native.fanouts.values() for sink in native.rows[k][0].split()[4:])


def four_input_chain(text):
    """A 6-input design's chain (translated to a 4-input family) as 4-input
    cells: each cell of the chain adds dataa, datab and its cin (its LUT
    reads the cin in place of datac, its carry mask gives the carry), and
    every other cell's LUT reads datac."""
    native = nn.Native(text)
    chain = {n for n in native.nodes if any(2 in t.usages for t in native.terms(n).values())}
    out = []
    node = None
    for line in text.split("\n"):
        words = line.split()
        if words[:1] == ["node"]:
            node = int(words[1])
            out.append(line)
            if node not in chain and native.nodes[node]["mask"] is not None:
                out.append("  bits %x" % FOUR_INPUT_COMB)
            continue
        if node in chain and words[:1] == ["mask"]:
            out += ["  mask 4 9696", "  aux e8e8"]
            continue
        if node in chain and words[:2] == ["in", "7"]:
            line = line.replace("in 7 ", "in 4 ", 1)
        if node in chain and words[:1] == ["out"] and words[2] == "7":
            words[2] = "8"
            line = "  " + " ".join(words)
        if words[:1] == ["fanout"]:
            line = " ".join(w if "." not in w or int(w.split(".")[0]) not in chain or not w.endswith(".7")
                            else w[:-2] + ".4" for w in words)
        out.append(line)
    return "\n".join(out)


# The families whose combinational cells chain a shared adder's third
# operand (shareout into the next cell's sharein) beside the carry.
SHARED_CHAIN_FAMILIES = ("BRK", "MRL", "KESTLIN", "RZK", "OBRAN")
SHARE_OUT, SHARE_IN = 251, 268


def with_shared_chain(text, family):
    """A chain's plain native output with each cell that carries into the
    next also sharing into it: a shareout output of its own read by the
    next cell's sharein, beside the carry. None without such a link."""
    native = nn.Native(text)
    links = [(key, sink) for key, k in sorted(native.fanouts.items())
             if native.nodes[key[0]]["outs"][key[1]][1] == 0
             for sink in native.rows[k][0].split()[4:]]
    fixed, _ = nn.kind_ports(family, "combinational cell")
    for (node, _), sink in links:
        names = [k for k, (line, _) in enumerate(native.rows) if line.startswith("name ")]
        name = len(names)
        native.insert_line(names[-1] + 1, 'name %d 2 "%s_shareout"' % (name, native.nodes[node]["name"] or node))
        outs = native.nodes[node]["outs"]
        slot = max(outs) + 1
        native.insert_line(max(k for k, _, _ in outs.values()) + 1, "  out %d %d 0 -1 %d" % (slot, SHARE_OUT, name))
        reader = int(sink.split(".")[0])
        term = native.add_term(reader, SHARE_IN, fixed, nn.STATE_BITS["open"])
        native.set_state(reader, term, "driven", (node, slot))
    return native.text() if links else None


def made_designs(family, counter, kinds, bundled, chained):
    """(name, text) of the designs made for the family: a DSP or RAM block
    from another family's where no bundled design holds one, the counter
    with a clock buffer and with every control on two registers, and a
    chain where no bundled design has one."""
    made = []
    if "multiplier" not in kinds:
        source = "ZEPLA" if family in nn.FOUR_INPUT else "BRK"
        made.append(("dsp_mac_from_%s" % source.lower(),
                     translate(dict(bundled[source])["dsp_mac_" + source.lower()], source, family)))
    if "RAM block" not in kinds:
        made.append(("ram_outreg_from_obran", translate(dict(bundled["OBRAN"])["ram_outreg_obran"], "OBRAN",
                                                        family)))
    made.append(("counter_clock_buffer", with_clock_buffer(counter, family)))
    made.append(("counter_controls", with_every_control(counter, family)))
    if not chained:
        chain = translate(dict(bundled["BRK"])["adder_chain_brk"], "BRK", family)
        made.append(("adder_chain_from_brk", four_input_chain(chain) if family in nn.FOUR_INPUT else chain))
    return made


def shared_chain_design(fit, family, bundled, folder):
    """(name, text) of the BRK chain read as the family's, its plain native
    output given a shared chain (with_shared_chain), or None where the
    family's cells share nothing."""
    if family not in SHARED_CHAIN_FAMILIES:
        return None
    path = os.path.join(folder, "adder_chain_plain_%s.txt" % family)
    open(path, "w").write(translate(dict(bundled["BRK"])["adder_chain_brk"], "BRK", family))
    rc, log = nn.run([fit, "-q", "--family", family, path, "--aux-dir", "aux_shared_" + family,
                      "--native", path + ".native", "-o", path + ".blif"], folder)
    if rc != 0:
        sys.exit("conformance-matrix: the BRK chain does not compile on %s:\n%s" % (family, log))
    return ("adder_chain_shared", with_shared_chain(open(path + ".native").read(), family))


def compile_plain(fit, family, path, folder):
    """morv-fit's exit and text on a plain compile of the design into
    folder/out.blif."""
    os.makedirs(folder, exist_ok=True)
    return nn.run([fit, "-q", "--family", family, os.path.abspath(path), "--aux-dir", "aux", "-o", "out.blif"],
                  folder)


# The designs every family compiles from BLIF: (name, flags, file in designs/).
COMPILED_DESIGNS = [("counter", [], "counter.blif"), ("counter_O", ["-O"], "counter.blif"),
                    ("two_edge_datapath", [], "two_edge_datapath.blif")]


def make_designs(root, fit, families, work):
    """family -> [(name, Native)], smallest first, and the problems met."""
    folder = os.path.join(work, "designs")
    os.makedirs(folder, exist_ok=True)
    codes = {code: name for name, code in nn.FAMILIES.items()}
    bundled = collections.defaultdict(list)
    for name in sorted(os.listdir(os.path.join(root, "designs"))):
        if name.endswith(".txt"):
            text = open(os.path.join(root, "designs", name)).read()
            m = re.search(r"^family (\d+)$", text, re.M)
            if m and int(m.group(1)) in codes:
                bundled[codes[int(m.group(1))]].append((name[:-4], text))
    designs, problems = {}, []
    for family in families:
        candidates = []
        for name, flags, blif in COMPILED_DESIGNS:
            out = os.path.join(folder, "%s_%s.txt" % (name, family))
            rc, log = nn.run([fit, "-q"] + flags + ["--family", family, os.path.join(root, "designs", blif),
                              "--aux-dir", os.path.join(folder, "aux_%s_%s" % (name, family)), "--native", out],
                             folder)
            if rc != 0:
                sys.exit("conformance-matrix: designs/%s does not compile %son %s:\n%s" %
                         (blif, "with -O " if flags else "", family, log))
            candidates.append((name, open(out).read()))
        candidates += bundled[family]
        natives = [nn.Native(t) for _, t in candidates]
        kinds = {kind_of_node(n, family, node) for n in natives for node in n.nodes}
        made = made_designs(family, candidates[0][1], kinds, bundled, any(has_chain(n) for n in natives))
        for name, text in made + [d for d in [shared_chain_design(fit, family, bundled, folder)] if d and d[1]]:
            path = os.path.join(folder, "%s_%s.txt" % (name, family))
            open(path, "w").write(text)
            rc, log = compile_plain(fit, family, path, os.path.join(folder, "made_%s_%s" % (name, family)))
            if rc == 0:
                candidates.append((name, text))
            else:
                problems.append("%s: the made design %s does not compile plain (%s)" %
                                (family, name, nn.last_error(log)))
        designs[family] = sorted(((name, nn.Native(text)) for name, text in candidates),
                                 key=lambda d: len(d[1].nodes))
    return designs, problems


def sbox_rom(root, fit, family, work):
    """The S-box ROM as the family's native netlist (compiled from BLIF once)."""
    folder = os.path.join(work, "designs")
    path = os.path.join(folder, "sbox_rom_%s.txt" % family)
    if not os.path.exists(path):
        rom = os.path.join(root, "designs", "sbox_rom_k%d.blif" % (4 if family in nn.FOUR_INPUT else 6))
        rc, log = nn.run([fit, "-q", "--family", family, rom, "--aux-dir", "aux_sbox_" + family, "-o", path + ".blif",
                          "--native", path], folder)
        if rc != 0:
            sys.exit("conformance-matrix: the S-box ROM does not compile on %s:\n%s" % (family, log))
    return nn.Native(open(path).read())


def memory_files_case(root, fit, family, work, wanted, problems):
    """The S-box ROM as logic-to-RAM mapping wrote it with its last S-box's
    address registers kept (must_keep, which the case does not carry on),
    so that its other S-boxes are RAMs naming the memory files the mapping
    stored and the last one is logic the case's mapping runs map beside
    them; where the family's mapping then maps none, the whole ROM mapped.
    None on a family without the mapping."""
    cid = "%s/memory files/sbox_rom as logic-to-RAM mapping wrote it" % family
    if family in ("MRL", "UVO") or not wanted(cid):
        return None
    rom = os.path.join(root, "designs", "sbox_rom_k%d.blif" % (4 if family in nn.FOUR_INPUT else 6))
    last = sorted(set(re.findall(r"^\.latch \S+ (s3_a\d+) ", open(rom).read(), re.M)))
    for variant, keep in (("the last S-box left as logic", last), ("the whole ROM mapped", [])):
        folder = os.path.join(work, "designs", "memory_files_%s_%d" % (family, len(keep)))
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, "keep.txt"), "w").write("".join("must_keep=%s\n" % r for r in keep))
        rc, log = nn.run([fit, "-q", "--family", family, "--settings", "keep.txt", "--set",
                          "fsyn_ram_map_use_aggressive_srt=on", "--test-string", "RAM_MAP()|", rom, "--aux-dir", ".",
                          "-o", "mapped.blif", "--native", "mapped.txt"], folder)
        if rc != 0:
            problems.append("%s: the S-box ROM does not map to RAM (%s)" % (family, nn.last_error(log)))
            return None
        text = "\n".join(l for l in open(os.path.join(folder, "mapped.txt")).read().split("\n")
                         if not l.startswith("  asgn "))
        named = sorted(os.path.basename(f) for f in Written(text).memory_files())
        if named and all(os.path.exists(os.path.join(folder, "db", f)) for f in named):
            files = {f: open(os.path.join(folder, "db", f), "rb").read() for f in named}
            return Case(cid, family, "memory files", None, variant, "sbox_rom_mapped", nn.Native(text), None,
                        files=files)
    problems.append("%s: mapping the S-box ROM leaves no RAM naming a memory file" % family)
    return None


# ---------------------------------------------------------------- cases

class Case:
    def __init__(self, cid, family, kind, port, variant, design, native, atom, settings=None, locks=(),
                 keeps=(), terms=(), runs=ALL_RUNS, function=None, source=None, text=None, places=None, files=None,
                 resets=None):
        self.id, self.family, self.kind, self.port, self.variant = cid, family, kind, port, variant
        self.design, self.native, self.atom = design, native, atom
        self.settings, self.locks, self.keeps = settings, locks, keeps
        # Where the plain compile placed each locked atom.
        self.places = places or {}
        # The memory files (in db/, name -> contents) the input's RAMs name,
        # which each run finds in its folder.
        self.files = files or {}
        # The (node, port) of each term the case changed; what runs it
        # gets; 'differs' or 'same' when its plain compile must differ from
        # the unchanged design's, or be equivalent to it.
        self.terms, self.runs, self.function = terms, runs, function
        # The BLIF the case's design was made from, its plain compile's reference.
        self.source = source
        # The text the case's runs read, where it is not native's (a BLIF
        # the legaliser splits LUTs of: native is its plain compile).
        self.text = text
        # For a design whose resets asynchronous pipelining pipelines: the
        # BLIF of the design with more synchroniser registers, given how
        # many per reset (PIPELINED_RESETS), which a run that pipelined
        # them is proved against.
        self.resets = resets

    def input_text(self):
        return self.text if self.text is not None else self.native.text()

    def written_input(self):
        """The input as the checks of a run read a written netlist."""
        if not hasattr(self, "_written"):
            self._written = Written(self.native.text())
        return self._written


# A change of a term: its name, the state (None: the term's own), the
# property bits (None: its own) and how they go with its own ('set'
# replaces them, 'or' adds to them, 'xor' flips them), the delay-chain
# index (None: its own) and the runs the case gets.
Change = collections.namedtuple("Change", "name state bits mode dc runs")


def atoms_of(native, family, kind):
    return [n for n in native.nodes if kind_of_node(native, family, n) == kind]


def driver_for(native, family, port, node=None):
    """The output a term newly driven as port reads: the design's clock for
    a clock port, an input pin that clocks nothing for any other; where the
    clock is the only pin, a register's output (another atom's), as a pin
    driven by the clock is a clock pin of the netlist BLIF cannot name."""
    clocks = sorted(clock_outputs(native))
    pins = [key for key in sorted(native.fanouts)
            if kind_of_node(native, family, key[0]) == "pin" and key not in clocks]
    if port in nn.CLOCK_PORTS and clocks:
        return clocks[0]
    registers = [key for key in sorted(native.fanouts) if key[0] != node and key not in clocks
                 and kind_of_node(native, family, key[0]) in ("register", "logic cell")]
    return (pins or registers or [None])[0]


def variant_changes():
    """Each state alone and each property bit alone (on the term's own
    state) through every run; each property class with each state, and
    every property at once, through the runs that read and write them,
    with retiming where an inverted term stays driven."""
    changes = [Change(s, s, None, "set", None, ALL_RUNS) for s in STATES]
    changes += [Change(name, None, bits, "set", dc, ALL_RUNS if bits in (0, INVERSION) else READER_RUNS)
                for name, bits, dc in PROPERTY_BITS]
    for name, bits, dc in PROPERTY_CLASSES + [EVERY_PROPERTY]:
        for state in STATES[:4]:
            runs = ALL_RUNS if bits == INVERSION else \
                RETIMING_RUNS if state == "driven" and bits & INVERSION else READER_RUNS
            changes.append(Change("%s, %s" % (name, state), state, bits, "or", dc, runs))
    return changes


def edit_term(native, family, node, slot, port, change, state):
    """Gives the term the state and the change's property bits, a driven
    term left on the output that drives it; False when nothing can drive it."""
    term = native.term(node, slot)
    source = native.source(node, slot) if term.prop & 3 == 1 else None
    source = source or driver_for(native, family, port, node)
    if state == "driven" and source is None:
        return False
    own = term.prop & PROPERTY_MASK
    bits = own if change.bits is None else {"set": change.bits, "or": own | change.bits,
                                            "xor": own ^ change.bits}[change.mode]
    term.prop = (term.prop & (3 | nn.INDEX_MASK)) | bits
    term.dc = term.dc if change.dc is None else change.dc
    native.write_term(node, term)
    native.set_state(node, slot, state, source)
    return True


def term_driven(native, node, port):
    slot = native.find_term(node, port)
    return slot is not None and native.term(node, slot).prop & 3 == 1


def term_variant(native, family, node, port, change):
    """The native netlist with the node's term of that port changed as the
    change says, or None when it does not apply."""
    fixed, _ = nn.kind_ports(family, kind_of_node(native, family, node))
    edited = native.copy()
    slot = edited.find_term(node, port)
    if change.state == "absent":
        if slot is None:
            return None
        edited.remove_term(node, slot)
        return edited
    own = "driven"
    if slot is None:
        slot = edited.add_term(node, port, fixed, nn.STATE_BITS["open"])
    else:
        own = STATE_NAMES[edited.term(node, slot).prop & 3]
    return edited if edit_term(edited, family, node, slot, port, change, change.state or own) else None


def lut_input(native, family, node, port):
    """The input of the node's LUT mask that reads the port, or None (a
    chain input, a 6-input cell in extended mode, an input it does not read)."""
    info = native.nodes[node]
    kind = kind_of_node(native, family, node)
    if kind not in ("combinational cell", "logic cell") or info["mask"] is None:
        return None
    if port in (11, 12, 14):
        return {11: 0, 12: 1, 14: 3}[port]
    if family not in nn.FOUR_INPUT:
        return None if native.find_term(node, 17) is not None else {13: 2, 15: 4, 16: 5}.get(port)
    reads_c = info["bits"] & FOUR_INPUT_COMB if kind == "combinational cell" else not info["bits"] & LUTMASK_FLAG
    return 2 if port == 13 and reads_c else None


def output_read(native, node, usage):
    """True when an output of the node used as usage has a fanout."""
    return any(u == usage and (node, slot) in native.fanouts for slot, (_, u, _) in native.nodes[node]["outs"].items())


def carry_read(native, family, node, port):
    """True when the carry into an adder reaches an output that is read: a
    6-input cell's sum, a 4-input cell's LUT that reads it in place of
    datac, the first sum of a shared adder, the LUT of a UVO cell that
    reads it (or its register)."""
    info, kind = native.nodes[node], kind_of_node(native, family, node)
    if kind == "shared adder":
        return port == 102 and output_read(native, node, 437)
    if port != 2:
        return False
    if kind == "logic cell":
        return bool(info["bits"] & LUTMASK_FLAG) and (output_read(native, node, 8) or output_read(native, node, 9))
    if family in nn.FOUR_INPUT:
        return not info["bits"] & FOUR_INPUT_COMB and output_read(native, node, 8)
    return output_read(native, node, 7)


def reads(native, family, node, port):
    """True when the atom's function reads the term: a register's or an
    output pin's data, a carry into an adder, a LUT input its mask reads."""
    if kind_of_node(native, family, node) in ("register", "pin"):
        return port == 18
    if port in (2, 102):
        return carry_read(native, family, node, port)
    var = lut_input(native, family, node, port)
    if var is None or var >= native.nodes[node]["mask"][0]:
        return False
    inputs, mask = native.nodes[node]["mask"]
    return any((mask >> k ^ mask >> (k ^ 1 << var)) & 1 for k in range(1 << inputs))


def function_of(before, after, family, node, port):
    """'differs' when the change flips the inversion of a driven term the
    atom reads and nothing else, 'same' when it changes nothing but the
    global setting, the delay chain or the signal probe; else None."""
    was, now = before.find_term(node, port), after.find_term(node, port)
    if was is None or now is None or before.source(node, was) != after.source(node, now):
        return None
    a, b = before.term(node, was), after.term(node, now)
    if (a.prop ^ b.prop) & 3:
        return None
    changed = (a.prop ^ b.prop) & PROPERTY_MASK
    if changed == INVERSION and a.prop & 3 == 1 and reads(before, family, node, port):
        return "differs"
    if not changed & ~(GLOBAL | DELAY_CHAIN | PROBE) and (changed or a.dc != b.dc):
        return "same"
    return None


def driver_changes(family, port, atoms):
    """For each kind of atom that drives the port somewhere, its term with
    the inversion flipped, left on that driver: the last such atom of the
    counter where it has one (its most significant bit ends the longest
    path, which retiming moves), else of the smallest design with one."""
    chosen = {}
    for name, native, node in atoms:
        source = native.source(node, native.find_term(node, port))
        if source is None:
            continue
        by = kind_of_node(native, family, source[0])
        if by not in chosen or chosen[by][0] == name or (name == "counter" and chosen[by][0] != name):
            chosen[by] = (name, native, node)
    for by, atom in chosen.items():
        yield Change("inversion flipped, driven by a " + by, None, INVERSION, "xor", None, ALL_RUNS), atom
        # The other classes on a term an algorithm may fold into its
        # driver: what they add is the reader's and the writer's work.
        for name, bits, dc in PROPERTY_CLASSES[1:]:
            yield Change("%s, driven by a %s" % (name, by), None, bits, "or", dc, READER_RUNS), atom


MULTIPLIER_DRIVEN = "driven by a multiplier"


def multiplier_driven(family, kind, port, atoms):
    """(design, netlist, node) with the data input of a DSP output block
    that no signal drives driven by an output of a multiplier the block
    reads, or None: the block still reads multipliers alone, so its mode
    alone says whether the block reads the input."""
    if kind != "DSP output block" or port not in DSP_DATA.values():
        return None
    for name, native, node in atoms:
        if term_driven(native, node, port):
            continue
        read = sorted({native.source(node, s) for s, t in native.terms(node).items()
                       if set(t.usages) & set(DSP_DATA.values()) and native.source(node, s)})
        multipliers = [s for s in read if kind_of_node(native, family, s[0]) == "multiplier"]
        if not multipliers:
            continue
        edited = native.copy()
        slot = edited.find_term(node, port)
        if slot is None:
            slot = edited.add_term(node, port, nn.kind_ports(family, kind)[0], nn.STATE_BITS["open"])
        edited.set_state(node, slot, "driven", multipliers[0])
        return name, edited, node
    return None


def term_cases(family, designs, wanted):
    """Every state and property on every port of every kind the family's
    designs hold. The variants of a port take turns among the atoms that
    have a term of it (or, where none has, among every atom of the kind),
    so that a fault of some atoms of a kind and not others shows; a variant
    that writes what another of the port wrote is left out."""
    for kind in nn.KIND_TYPES[family]:
        holding = [(name, native) for name, native in designs if atoms_of(native, family, kind)]
        if not holding:
            continue
        fixed, other = nn.kind_ports(family, kind)
        for port in fixed + other:
            prefix = "%s/%s/%d %s/" % (family, kind, port, PORT_NAMES.get(port, "in"))
            names = [c.name for c in variant_changes()] + ["%s, driven by a %s" % (c, by)
                                                           for c in ["inversion flipped"] + [p[0] for p in
                                                                                             PROPERTY_CLASSES[1:]]
                                                           for by in list(nn.KIND_TYPES[family]) + ["pin"]] + \
                [MULTIPLIER_DRIVEN]
            if not any(wanted(prefix + name) for name in names):
                continue  # each variant needs its netlist edited: only ports with a wanted case are
            atoms = [(name, native, node) for name, native in holding for node in atoms_of(native, family, kind)]
            with_port = [a for a in atoms if a[1].find_term(a[2], port) is not None]
            changes = [(change, (with_port or atoms)[k % len(with_port or atoms)])
                       for k, change in enumerate(variant_changes())]
            # The driven state alone goes to a term that is not driven yet.
            undriven = [a for a in atoms if not term_driven(a[1], a[2], port)]
            changes = [(c, undriven[0] if c.name == "driven" and undriven and term_driven(a[1], a[2], port) else a)
                       for c, a in changes]
            seen = set()
            made = multiplier_driven(family, kind, port, atoms)
            if made is not None and wanted(prefix + MULTIPLIER_DRIVEN):
                name, edited, node = made
                seen.add(edited.text())
                yield Case(prefix + MULTIPLIER_DRIVEN, family, kind, port, MULTIPLIER_DRIVEN, name, edited, node,
                           terms=[(node, port)])
            for change, (name, native, node) in changes + list(driver_changes(family, port, with_port)):
                edited = term_variant(native, family, node, port, change)
                if edited is None or edited.text() == native.text() or edited.text() in seen:
                    continue
                seen.add(edited.text())
                if wanted(prefix + change.name):
                    yield Case(prefix + change.name, family, kind, port, change.name, name, edited, node,
                               terms=[(node, port)], runs=change.runs,
                               function=function_of(native, edited, family, node, port))


def several_changes(k):
    """The change of the k-th term of an atom in each case that changes
    several at once: its inversion flipped; every property; a state and a
    property class in turn (driven with a global setting, GND with a delay
    chain, VCC with the probe, open and inverted)."""
    name, bits, dc = PROPERTY_CLASSES[(k + 1) % 4]
    return [(None, Change("every term's inversion flipped", None, INVERSION, "xor", None, ALL_RUNS)),
            (None, Change("every property on every term", None, EVERY_PROPERTY[1], "or", 3, ALL_RUNS)),
            (STATES[k % 4], Change("a state and a property on each term in turn", None, bits, "or", dc, ALL_RUNS))]


def several_cases(family, designs):
    """Several terms of one atom changed at once, on the atom of each kind
    with the most terms (a register with every control where the family's
    designs have one)."""
    for kind in nn.KIND_TYPES[family]:
        atoms = [(len(native.nodes[node]["ins"]), -d, name, native, node) for d, (name, native) in enumerate(designs)
                 for node in atoms_of(native, family, kind)]
        if not atoms:
            continue
        count, _, name, native, node = max(atoms, key=lambda a: a[:2])
        slots = [s for s in sorted(native.nodes[node]["ins"]) if native.term(node, s).usages]
        if len(slots) < 2:
            continue
        for v in range(len(several_changes(0))):
            edited, terms = native.copy(), []
            for k, slot in enumerate(slots):
                term = native.term(node, slot)
                state, change = several_changes(k)[v]
                if edit_term(edited, family, node, slot, term.usages[0], change, state or STATE_NAMES[term.prop & 3]):
                    terms.append((node, term.usages[0]))
            atom = native.nodes[node]["name"] or str(node)
            cid = "%s/%s/several terms of %s/%s" % (family, kind, atom, change.name)
            yield Case(cid, family, kind, None, change.name, name, edited, node, terms=terms)


def power_up_one(root, fit, family, work):
    """(native text, source BLIF) of the counter with its last register
    powering up at 1, or None when it does not compile."""
    folder = os.path.join(work, "designs")
    source = os.path.join(folder, "counter_power_up_1.blif")
    text = open(os.path.join(root, "designs", "counter.blif")).read()
    open(source, "w").write(re.sub(r"^(\.latch n7 r7 re clk) 0$", r"\1 1", text, flags=re.M))
    path = os.path.join(folder, "counter_power_up_1_%s.txt" % family)
    rc, _ = nn.run([fit, "-q", "--family", family, source, "--aux-dir", "aux_power_up_" + family, "--native", path],
                   folder)
    return (open(path).read(), source) if rc == 0 else None


def named(native, name):
    return next((n for n, info in native.nodes.items() if info["name"] == name), None)


def sload_vcc_case(family, native):
    """The counter's last register loading, with sload tied to VCC, its
    sdata driven inverted from a pin: retiming pushes it as a register
    whose power-up is its sdata's, inverted."""
    kind = "logic cell" if family == "UVO" else "register"
    registers = [n for n in atoms_of(native, family, kind) if native.find_term(n, 6) is not None]
    if not registers:
        return None
    node, edited = registers[-1], native.copy()
    fixed, _ = nn.kind_ports(family, kind)
    # sdata read from the LUT that drives d (UVO: the LUT of another
    # cell), which backward retiming pushes the register through.
    d = native.find_term(node, 18)
    source = native.source(node, d) if d is not None else None
    source = source or next((k for k in sorted(native.fanouts) if k[0] != node and
                             kind_of_node(native, family, k[0]) in ("combinational cell", "logic cell")), None)
    if source is None:
        return None
    for port, state in ((30, "VCC"), (29, "driven")):
        slot = edited.find_term(node, port)
        slot = edited.add_term(node, port, fixed, nn.STATE_BITS["open"]) if slot is None else slot
        t = edited.term(node, slot)
        t.prop |= INVERSION if port == 29 else 0
        edited.write_term(node, t)
        edited.set_state(node, slot, state, source)
    return Case("%s/shapes/sload VCC, sdata driven inverted" % family, family, kind, 30,
                "sload VCC, sdata driven inverted", "counter", edited, node, terms=[(node, 30), (node, 29)])


def folded_probe_case(family, native):
    """A probe on the input of the counter's LUT n7 that c7 drives, a
    connection resynthesis folds into n7's mask."""
    node, driver = named(native, "n7"), named(native, "c7")
    if node is None or driver is None:
        return None
    edited = native.copy()
    for slot, t in edited.terms(node).items():
        if edited.source(node, slot) and edited.source(node, slot)[0] == driver:
            t.prop |= PROBE
            edited.write_term(node, t)
            port = t.usages[0]
            return Case("%s/shapes/probe on n7's input from c7" % family, family, kind_of_node(native, family, node),
                        port, "probe on a folded connection", "counter", edited, node)
    return None


def shape_cases(root, fit, family, designs, work, wanted):
    """The shapes no state or property of one term makes: a loading register
    with an inverted sdata, a probe on a connection algorithms fold, a
    register that powers up at 1 (proved against its BLIF source), and
    resets that asynchronous pipelining pipelines on both clock edges."""
    counter = dict(designs)["counter"]
    cases = [sload_vcc_case(family, counter), folded_probe_case(family, counter)]
    cid = "%s/shapes/register powering up at 1" % family
    if wanted(cid):
        made = power_up_one(root, fit, family, work)
        if made is not None:
            cases.append(Case(cid, family, "register", None, "power-up 1", "counter_power_up_1", nn.Native(made[0]),
                              None, function="same", source=made[1]))
    cases.append(pipelined_resets_case(root, fit, family, work, wanted))
    return [c for c in cases if c is not None and wanted(c.id)]


# The synchronisers of scripts/make-async-reset-design.py, each with the
# option that adds registers behind it; the settings that have asynchronous
# pipelining pipeline both (forced, instance option 666) at the shortest
# reach, so that it makes registers on a design as small as the matrix's.
PIPELINED_RESETS = {"morv_rst_s": "--extra-sync", "morv_rst_fe_s": "--extra-sync-fe"}
PIPELINING_SETTINGS = "".join("instance_option=%s 666 0\n" % net for net in PIPELINED_RESETS) + \
    "fsyn_pipe_async_register_reach=1\n"
ASYNC_RESET_SOURCE = os.path.join("designs", "two_edge_datapath.blif")


def async_reset_design(root, folder, extras):
    """The BLIF of the two-edge datapath with every register cleared by the
    synchroniser of its edge, behind it extras[k] more registers for the
    k-th reset of PIPELINED_RESETS."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "async_reset_%s.blif" % "_".join(str(e) for e in extras))
    if not os.path.exists(path):
        options = [w for option, extra in zip(PIPELINED_RESETS.values(), extras) for w in (option, str(extra))]
        rc, log = nn.run([sys.executable, os.path.join(root, "scripts", "make-async-reset-design.py"),
                          os.path.join(root, ASYNC_RESET_SOURCE), path + ".%d.tmp" % threading.get_ident()] + options,
                         folder)
        if rc != 0:
            sys.exit("conformance-matrix: make-async-reset-design.py failed:\n" + log)
        os.replace(path + ".%d.tmp" % threading.get_ident(), path)
    return path


def pipelined_resets_case(root, fit, family, work, wanted):
    """The two-edge datapath with its registers cleared by a synchroniser
    on each edge, both pipelined wherever asynchronous pipelining runs
    after placement: the registers it makes load on their synchroniser's
    edge. Not on UVO, which runs nothing after placement."""
    cid = "%s/shapes/resets pipelined on both edges" % family
    if family == "UVO" or not wanted(cid):
        return None
    folder = os.path.join(work, "designs")
    blif = async_reset_design(root, folder, [0] * len(PIPELINED_RESETS))
    path = os.path.join(folder, "async_reset_%s.txt" % family)
    rc, log = nn.run([fit, "-q", "--family", family, blif, "--aux-dir", "aux_async_reset_" + family, "--native", path],
                     folder)
    if rc != 0:
        sys.exit("conformance-matrix: %s does not compile on %s:\n%s" % (blif, family, log))
    return Case(cid, family, "register", None, "resets pipelined on both edges", "two_edge_async_reset",
                nn.Native(open(path).read()), None, settings=PIPELINING_SETTINGS,
                resets=lambda extras: async_reset_design(root, folder, extras))


PLACEMENTS = {}
PLACEMENTS = {}


def plain_placement(fit, family, name, native, work):
    """(node name -> (x, y), the native text) of the plain compile's placement."""
    if (family, name) not in PLACEMENTS:
        PLACEMENTS[(family, name)] = compile_placement(fit, family, name, native, work)
    return PLACEMENTS[(family, name)]


def compile_placement(fit, family, name, native, work):
    folder = os.path.join(work, "placement", "%s_%s" % (family, name))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "design.txt"), "w").write(native if isinstance(native, str) else native.text())
    rc, log = nn.run([fit, "-q", "--family", family, "design.txt", "--native", "placed.txt", "-o", "placed.blif"],
                     folder)
    if rc != 0:
        return {}, ""
    text = open(os.path.join(folder, "placed.txt")).read()
    placed = nn.Native(text)
    return {info["name"]: info["loc"] for info in placed.nodes.values() if info["name"] and info["loc"]}, text


def box(*points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys))


def constraint_cases(fit, family, designs, sbox, work, wanted):
    """Each user constraint on an atom of every kind; and every atom of each
    design, and of the S-box ROM (sbox() makes it), locked to rectangles
    that nest or overlap around its plain placement. Only the wanted(id)
    cases are made, as each needs a placement."""
    for kind in nn.KIND_TYPES[family]:
        first = True  # the first atom of the kind in the smallest design that has one
        for name, native in designs:
            # Every atom of the counter, the first of the kind elsewhere.
            atoms = atoms_of(native, family, kind)
            for node in atoms if name == "counter" else atoms[:1]:
                yield from atom_constraint_cases(fit, family, kind, name, native, node, work, wanted, first)
                first = False
    for name, native in designs:
        yield from region_cases(fit, family, name, lambda: native, work, wanted)
    if family == "MRL":
        yield from one_lab_case(fit, family, dict(designs)["counter"], work, wanted)
        yield from legaliser_lab_case(fit, family, work, wanted)
    yield from removed_lock_cases(fit, family, work, wanted)
    yield from shared_lock_cases(fit, family, designs, work, wanted)
    yield from region_cases(fit, family, "sbox_rom", sbox, work, wanted)


def reaching_ram(locks, family):
    """The rectangles each widened to the RAM column nearest their middle."""
    xs = [r[0] for _, r in locks] + [r[2] for _, r in locks]
    column = min(RAM_COLUMNS.get(family, (8, 24, 40, 56)), key=lambda c: abs(2 * c - min(xs) - max(xs)))
    return [(atom, (min(r[0], column), r[1], max(r[2], column), r[3])) for atom, r in locks]


def region_cases(fit, family, name, design, work, wanted):
    """The atoms of design() locked by locked_regions.py around the plain
    placement: the atoms of the design as read, whatever else the placed
    netlist holds."""
    native, placed = None, None
    for shape, labs, rectangles, ram in REGION_SHAPES:
        variant = "%s, %d rectangles over %s LABs%s" % (shape, rectangles, labs or "all",
                                                          ", reaching RAM" if ram else "")
        cid = "%s/regions/%s/%s" % (family, name, variant)
        if not wanted(cid):
            continue
        if native is None:
            native = design()
            own = {info["name"] for info in native.nodes.values() if info["name"]}
            placed = [a for a in lr.atoms_of_native(plain_placement(fit, family, name, native, work)[1]) if a[0] in own]
        locks = lr.locked_regions(placed, shape, labs, rectangles)
        if locks:
            locks = reaching_ram(locks, family) if ram else locks
            yield Case(cid, family, "regions", None, variant, name, native, None, lr.settings_lines(locks), locks,
                       function="same", places={a: (x, y) for a, x, y in placed})


def one_lab_case(fit, family, native, work, wanted):
    """Every LUT the plain compile placed in its fullest LAB locked to that
    LAB alone, which the legaliser must fill as the plain placement did."""
    cid = "%s/regions/counter/one LAB around the plain placement" % family
    if not wanted(cid):
        return
    places = plain_placement(fit, family, "counter", native, work)[0]
    luts = [native.nodes[n]["name"] for n in atoms_of(native, family, "combinational cell")]
    labs = collections.Counter(places[a] for a in luts if a in places)
    if not labs:
        return
    lab = labs.most_common(1)[0][0]
    locks = [(a, box(lab)) for a in luts if places.get(a) == lab]
    yield Case(cid, family, "regions", None, "one LAB", "counter", native, None, lr.settings_lines(locks), locks,
               function="same", places=places)


# A design the MRL legaliser splits LUTs of, the halves of one placed in
# another LAB than the LUT they were split from.
LEGALISED_DESIGN = os.path.join("bench", "iscas89_k6", "s5378.blif")


def legaliser_lab_case(fit, family, work, wanted):
    """The BLIF design's user LUTs locked, each to the LAB its plain compile
    placed it in, in every LAB that holds a half the legaliser split a LUT
    into: the halves are the legaliser's, not the user's, and take no room
    the user's LUTs have there."""
    name = os.path.splitext(os.path.basename(LEGALISED_DESIGN))[0]
    cid = "%s/regions/%s/one LAB per LAB holding a legaliser half" % (family, name)
    if not wanted(cid):
        return
    source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), LEGALISED_DESIGN)
    text = open(source).read()
    placed = plain_placement(fit, family, name, text, work)[1]
    if not placed:
        sys.exit("conformance-matrix: %s does not compile on %s" % (LEGALISED_DESIGN, family))
    native = nn.Native(placed)
    labs = collections.defaultdict(list)
    for node in atoms_of(native, family, "combinational cell"):
        info = native.nodes[node]
        if info["loc"] and info["name"]:
            labs[info["loc"]].append(info["name"])
    locks = [(atom, box(lab)) for lab, atoms in sorted(labs.items()) if any("_LEGAL" in a for a in atoms)
             for atom in atoms if "_LEGAL" not in atom]
    if not locks:
        sys.exit("conformance-matrix: the legaliser splits no LUT of %s on %s" % (LEGALISED_DESIGN, family))
    yield Case(cid, family, "regions", None, "one LAB per LAB holding a legaliser half", name, native, None,
               lr.settings_lines(locks), locks, function="same", source=source, text=text,
               places={a: r[:2] for a, r in locks})


# Atoms that resynthesis, retiming or BDD resynthesis takes away, each
# locked alone around its plain placement: (family, design, atom, rectangle).
REMOVED_LOCKS = [("BRK", os.path.join("bench", "mcnc_k4", "tseng.blif"), "n_n4259", (36, 48, 36, 48)),
                 ("BRK", os.path.join("bench", "mcnc_k4", "tseng.blif"), "n_n3430", (32, 42, 32, 42)),
                 ("MRL", LEGALISED_DESIGN, "nn2977gat", (2, 4, 4, 6)),
                 ("MRL", LEGALISED_DESIGN, "nn586gat", (19, 10, 19, 10))]


def removed_lock_cases(fit, family, work, wanted):
    """Each atom of REMOVED_LOCKS on its family locked alone: a run that
    removes it passes its lock to the atoms that take its logic or gives
    it up with a warning naming it."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for on, design, atom, rect in REMOVED_LOCKS:
        name = os.path.splitext(os.path.basename(design))[0]
        cid = "%s/regions/%s/%s locked alone" % (family, name, atom)
        if on != family or not wanted(cid):
            continue
        source, text, places, placed = placed_design(fit, family, root, design, work)
        locks = [(atom, rect)]
        yield Case(cid, family, "regions", None, "%s locked alone" % atom, name, nn.Native(placed), None,
                   lr.settings_lines(locks), locks, function="same", source=source, text=text, places=places)


def placed_design(fit, family, root, design, work):
    """(source, text, places, placed) of the design's plain compile on the
    family; a design that does not compile ends the run."""
    source = os.path.join(root, design)
    text = open(source).read()
    places, placed = plain_placement(fit, family, os.path.splitext(os.path.basename(design))[0], text, work)
    if not placed:
        sys.exit("conformance-matrix: %s does not compile on %s" % (design, family))
    return source, text, places, placed


# A locked atom that runs remove, sharing its rectangle (the LAB the plain
# compile placed it in) with every other LUT there but its readers, so
# that the atoms its logic goes to are not locked there: (family, design,
# atom).
SHARED_LOCKS = [("BRK", "counter", "c0")]


def shared_lock_cases(fit, family, designs, work, wanted):
    """Each atom of SHARED_LOCKS on its family locked with the LUTs of its
    LAB but its readers: a run that removes it passes its lock to the one
    atom that takes its logic or gives it up with a warning naming it,
    whatever the others locked there do."""
    for on, name, atom in SHARED_LOCKS:
        cid = "%s/regions/%s/%s sharing its LAB" % (family, name, atom)
        if on != family or not wanted(cid):
            continue
        native = dict(designs)[name]
        places = plain_placement(fit, family, name, native, work)[0]
        given = Written(native.text())
        readers = {given.nodes[r]["name"] for r in given.readers()[given.named(atom)["id"]]}
        luts = [native.nodes[n]["name"] for kind in ("combinational cell", "logic cell")
                for n in atoms_of(native, family, kind)]
        locks = [(a, box(places[atom])) for a in [atom] + [a for a in luts if a != atom]
                 if places.get(a) == places[atom] and a not in readers]
        yield Case(cid, family, "regions", None, "%s sharing its LAB" % atom, name, native, None,
                   lr.settings_lines(locks), locks, function="same", places=places)


def atom_constraint_cases(fit, family, kind, name, native, node, work, wanted, first):
    """Each user constraint on the node; on the first of the family's atoms
    of its kind, also a lock both in the netlist and in the settings."""
    atom = native.nodes[node]["name"]
    constraints = CONSTRAINTS + (["locked twice"] if first else [])
    cids = {c: "%s/%s/%s %s/%s" % (family, kind, name, atom, c) for c in constraints}
    if not any(wanted(cid) for cid in cids.values()):
        return
    places = plain_placement(fit, family, name, native, work)[0]
    here = places.get(atom)
    # The nearest logic atom elsewhere, for the second rectangle.
    logic = [native.nodes[n]["name"] for n in native.nodes
             if kind_of_node(native, family, n) in ("combinational cell", "register", "logic cell")]
    others = sorted((abs(places[o][0] - here[0]) + abs(places[o][1] - here[1]), o) for o in logic
                    if here and o != atom and o in places and places[o] != here)
    for constraint in constraints:
        locks, given = [], native
        if constraint in ("must_keep", "dont_touch"):
            settings = "%s=%s\n" % (constraint, atom)
        elif here is None:
            continue
        elif constraint in ("locked", "locked twice"):
            locks = [(atom, box(here))]
        elif not others:
            continue
        else:
            other = others[0][1]
            there = places[other]
            if constraint == "nested":
                locks = [(atom, box(here)), (other, box(here, there))]
            else:
                middle = ((here[0] + there[0]) // 2, (here[1] + there[1]) // 2)
                locks = [(atom, box(here, middle)), (other, box(there, middle))]
        if locks:
            settings = "".join("locked_region=%s %d %d %d %d\n" % ((a,) + r) for a, r in locks)
        if constraint == "locked twice":
            # The netlist's assignment locks it to the same rectangle: one lock.
            given = native.copy()
            given.insert_line(native.nodes[node]["line"] + 1, "  asgn -1 -1 %d %d %d %d 0 0 0" % box(here))
        keeps = [atom] if constraint in ("must_keep", "dont_touch") else []
        cid = cids[constraint]
        if wanted(cid):
            yield Case(cid, family, kind, None, constraint, name, given, node, settings, locks, keeps, function="same",
                       places=places)


# ---------------------------------------------------------------- README's rules

# README's names of the states and property classes in its table of the
# native form, and the property bits of each class.
README_STATES = {"driven": "driven", "tied to GND": "GND", "tied to VCC": "VCC", "open": "open", "absent": "absent"}
README_CLASSES = {"inversion": INVERSION, "global setting": GLOBAL, "delay chain": DELAY_CHAIN, "signal probe": PROBE}
# The reader's refusals README names beside its table, of the shapes the
# cases make: each the words README says it with (each must be there, or
# the matrix takes no refusal of that shape) and the words of the reader's
# message for it (a refusal for another reason is not the rule's).
README_RULES = {
    "state": ("Each input port takes the states and properties of its row, and no others",
              r"; that port of an? [a-z ]+ is |; that port of an? [a-z ]+ is never absent"),
    "property": ("no term has bits e0000000",
                 r"has the [a-z ]+ \(property bit|sets property bits [0-9a-f]+, which no term has|"
                 r"is marked active low \(property bit 8\)"),
    "chain": ("or a chain input entered from anywhere else",
              r"drives its \S+ into atom \d+(?: '.*')?, which does not take it as its|"
              r"takes its \S+ from atom \d+(?: '.*')?, which does not give it as its"),
    "chain adder": ("a 6-input cell in a chain that reads its `datae` or `datag`",
                    r"is in a carry chain and reads its (datae|datag)"),
    "cascade": ("a read register-cascade input", r"reads its register-cascade input"),
    "no output": ("a combinational cell with neither its combinational nor its sum output outside a chain",
                  r"has neither comb-out nor sum-out and is in no carry chain"),
    "pin name": ("a pin name it cannot write", r"port name .* is both an input and an output"),
}
# The reasons README gives for refusing a change on a RAM or DSP block,
# whose model the matrix does not hold: each its words in README, the
# reader's message and what the case must have changed for the message to
# be true (the port of a term the case drove that the block does not read,
# a DSP output block that reads other atoms than multipliers).
BLOCK_REASONS = {
    "unmodelled": ("a RAM or DSP block the system cannot model",
                   r"cannot be modelled \(modes|address bits is deeper than the \d+ the model holds|"
                   r"has no function in the model"),
    "unread": ("a connected input of such a block that its function does not read",
               r"input of port type (\d+) \([^)]*\) index \d+ of .*? is connected, but the (?:RAM|DSP) block's function "
               r"does not read"),
    "no multiplier": ("a DSP output block that reads anything but one to four multipliers",
                      r"\(a DSP output block\) reads (?:atom \d+(?: '.*')?, which is no multiplier|\d+ multipliers \(1 to 4\))"),
}
# The inputs of a block README names as not read (where driven): a RAM's
# read enables, port B's write enable and data and its second data input;
# a multiplier's scan inputs; a DSP output block's data inputs its mode
# does not add (dsp_mode_inputs). A block's clock, enable and clear are
# read where a register of the block uses them and change nothing
# elsewhere: never refused so.
UNREAD_BLOCK_PORTS = {"RAM block": {86, 98, 97, 79, 90}, "multiplier": {140, 141}}
DSP_DATA = {"dataa": 11, "datab": 12, "datac": 13, "datad": 14}
# README's words on the data inputs each mode of a DSP output block adds.
DSP_MODES = re.compile(r"a DSP output block's data inputs its mode does not add: (.*?), the mode being the value of "
                       r"its `param (\d+)` line, (\d+) without one;")
# A settings line README refuses for an atom: the words README says it
# with, and when the case's line is such a one. The matrix draws every
# rectangle around the plain compile's placement of its atom, which holds a
# site of its kind and room for every atom placed there.
SETTINGS_RULES = {
    "locked_region": [("the rectangle must hold a site of the atom's kind",
                       lambda case, atom, rect: not holds(rect, case.places.get(atom))),
                      ("A region too small for the atoms the user locked to it fails the compile",
                       lambda case, atom, rect: any(not holds(r, case.places.get(a)) for a, r in case.locks
                                                    if r == rect))],
}
# Each chain output and the input of the next cell it leads into, by kind.
CHAIN_LINKS = {"combinational cell": {2: 0, 268: 251}, "logic cell": {2: 0, 102: 43, 103: 44}}
BLOCK_KINDS = ("RAM block", "multiplier", "DSP output block")


def holds(rect, place):
    return place is not None and rect[0] <= place[0] <= rect[2] and rect[1] <= place[1] <= rect[3]


def readme_table(root):
    """(family, kind, port) -> (states, property bits) of README's table of
    the native form, the rules README names beside it that it states, and
    README's text on one line."""
    text = open(os.path.join(root, "README.md")).read()
    table = {}
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 5 or not any(cells[0] == kind for kinds in nn.KIND_TYPES.values() for kind in kinds):
            continue
        kind, families, ports, states, bits = cells
        families = list(nn.FAMILIES) if families == "all" else families.split()
        states = {README_STATES[s.strip()] for s in states.split(",")}
        mask = 0
        for name in bits.split(","):
            mask |= README_CLASSES[name.strip()]
        for family in families:
            for port in re.findall(r"(?:^|, )(\d+)", ports):
                table[(family, kind, int(port))] = (states, mask)
    flat = " ".join(text.split())
    rules = {rule for rule, (words, _) in README_RULES.items() if words in flat}
    if not table:
        sys.exit("conformance-matrix: README.md holds no table of the native form")
    return table, rules, flat


def readme_refuses(case, table, rules, readme):
    """The rules by which README's table (or a rule README names beside it,
    or a reason it gives for refusing a block's input) refuses the case's
    netlist: none where README says it reads."""
    native, family = case.native, case.family
    found = []
    for node, port in case.terms:
        if term_driven(native, node, port) and block_port_unread(native, family, node, port, readme):
            found.append("unread")
        if port in DSP_DATA.values() and reads_no_multiplier(native, family, node):
            found.append("no multiplier")
        kind = kind_of_node(native, family, node)
        states, mask = table.get((family, kind, port), (set(), 0))
        slot = native.find_term(node, port)
        state = "absent" if slot is None else STATE_NAMES[native.term(node, slot).prop & 3]
        if state not in states:
            found.append("state")
        if slot is not None:
            t = native.term(node, slot)
            bits = (t.prop & PROPERTY_MASK) | (DELAY_CHAIN if t.dc >= 0 else 0)
            if bits & ~mask:
                found.append("property")
    structure = structure_refused(native, family, rules)
    return [r for r in found + [structure] if r in rules or r in BLOCK_REASONS and BLOCK_REASONS[r][0] in readme]


def block_reason(case, message, readme):
    """The reason README gives for refusing a change on a block that the
    reader's message says, where the case made it true; else None."""
    for reason, (words, pattern) in BLOCK_REASONS.items():
        m = re.search(pattern, message)
        if m is None or words not in readme:
            continue
        if reason == "unmodelled":
            return reason if any(kind_of_node(case.native, case.family, n) in BLOCK_KINDS for n, _ in case.terms) \
                else None
        if reason == "unread":
            port = int(m.group(1))
            return reason if any(p == port and term_driven(case.native, n, p) and
                                 block_port_unread(case.native, case.family, n, p, readme)
                                 for n, p in case.terms) else None
        return reason if any(reads_no_multiplier(case.native, case.family, n) for n, _ in case.terms) else None
    return None


def block_port_unread(native, family, node, port, readme):
    """True when README names the port as one the block's function does
    not read: for a DSP output block's data input, one its mode (as its
    netlist gives it) does not add, of a mode README says the inputs of."""
    kind = kind_of_node(native, family, node)
    if kind != "DSP output block" or port not in DSP_DATA.values():
        return port in UNREAD_BLOCK_PORTS.get(kind, ())
    modes = dsp_mode_inputs(readme)
    if modes is None:
        return False
    adds, param, default = modes
    mode = native.nodes[node]["params"].get((param, 0), default)
    return mode in adds and port not in adds[mode]


@functools.lru_cache(maxsize=1)
def dsp_mode_inputs(readme):
    """(mode -> the data inputs README says a DSP output block's mode adds,
    the parameter that holds the mode, the mode without it), or None where
    README does not say."""
    m = DSP_MODES.search(readme)
    if m is None:
        return None
    adds = {}
    for item in re.split(r", (?=modes? \d)", m.group(1)):
        ports = {DSP_DATA[p] for p in re.findall(r"`(\w+)`", item)} if "`" in item else \
            set(DSP_DATA.values()) if item.endswith("all four") else None
        for mode in re.findall(r"\d+", item.split("`")[0]):
            adds[int(mode)] = ports
    if not adds or None in adds.values():
        sys.exit("conformance-matrix: README's modes of a DSP output block do not parse: " + m.group(1))
    return adds, int(m.group(2)), int(m.group(3))


def reads_no_multiplier(native, family, node):
    """True when a DSP output block's data inputs read other atoms than
    one to four multipliers."""
    if kind_of_node(native, family, node) != "DSP output block":
        return False
    sources = {native.source(node, slot)[0] for slot, t in native.terms(node).items()
               if set(t.usages) & {11, 12, 13, 14} and native.source(node, slot)}
    kinds = {kind_of_node(native, family, s) for s in sources}
    return kinds - {"multiplier"} != set() or not 1 <= len(sources) <= 4


def settings_rule(case, line, readme):
    """The rule README names by which the case's settings line is refused
    for its atom, or None."""
    words = case.settings.split("\n")[line - 1].split("=", 1)
    if len(words) != 2 or not words[1].split():
        return None
    key, value = words[0].strip(), words[1].split()
    rect = tuple(int(v) for v in value[1:5]) if len(value) == 5 and all(v.isdigit() for v in value[1:]) else None
    for text, applies in SETTINGS_RULES.get(key, []):
        if text in readme and applies(case, value[0], rect):
            return text
    return None


def structure_refused(native, family, rules):
    """The rule README names beside its table that the netlist breaks, or None."""
    for node, info in native.nodes.items():
        kind = kind_of_node(native, family, node)
        links = CHAIN_LINKS.get(kind, {})
        terms = native.terms(node)
        # A term tied to a constant is connected as a driven one is.
        connected = {u for slot, t in terms.items() if t.prop & 3 > 1 or native.source(node, slot)
                     for u in t.usages}
        for slot, t in terms.items():
            source = native.source(node, slot) if t.prop & 3 == 1 else None
            for port in set(t.usages) & set(links):
                if source and "chain" in rules and (kind_of_node(native, family, source[0]) != kind or
                                                    native.nodes[source[0]]["outs"][source[1]][1] != links[port]):
                    return "chain"
        in_chain = bool(connected & {2, 268}) or any(u in (0, 251) and (node, s) in native.fanouts
                                                 for s, (_, u, _) in info["outs"].items())
        if kind == "combinational cell" and family not in nn.FOUR_INPUT and in_chain and connected & {15, 17} \
                and "chain adder" in rules:
            return "chain adder"
        if kind == "combinational cell" and not in_chain and "no output" in rules and \
                not any(u in (7, 8) for _, u, _ in info["outs"].values()):
            return "no output"
        if kind == "logic cell" and 165 in connected and "cascade" in rules:
            return "cascade"
    return None


# ---------------------------------------------------------------- running

# A refusal of the input names its line; one before the compile (a pin
# name BLIF cannot write) the file alone.
READ_REFUSAL = re.compile(r"error: (?:\.\./)?case\.txt(?::(\d+))?: ")
SETTINGS_REFUSAL = re.compile(r"error: (?:\.\./)?settings\.txt:(\d+): ")
# Each failure and its column in the table.
FAILURES = collections.OrderedDict([
    ("refuted", "refuted"), ("exit 2", "exit2"), ("kept atom missing", "kept"), ("locked atom outside", "outside"),
    ("lock lost", "lock"), ("lock named wrongly", "named"), ("lock taken wrongly", "taken"),
    ("refused after physical synthesis", "afterPS"), ("refused after read", "afterRd"),
    ("refused, README reads it", "README"), ("read, README refuses it", "accepted"), ("settings refused", "settings"),
    ("warning repeated", "warn2"), ("refusal names another line", "line"), ("written netlist refused", "reread"),
    ("written netlist differs", "rewrite"), ("term not kept", "term"), ("inversion not read", "notread"),
    ("function changed", "fchange"), ("clock edge changed", "edge"), ("kept atom changed", "kchange"),
    ("probe lost", "probe"), ("memory file wrong", "mif"), ("undecided", "undec")])


def repeated_warning(out):
    warnings = collections.Counter(l.strip() for l in out.splitlines() if "warning" in l.lower())
    twice = [w for w, n in warnings.items() if n > 1]
    return twice[0] if twice else None


def check_constraints(case, written, out, placed=None, rebuilt=False):
    """The first kept atom missing or changed, or lock the run did not
    settle as the lock rule says, or None: a dont_touch atom's lines are
    the input's but for its location (and the assignment line its settings
    add), a must_keep atom keeps its kind and function, each locked atom
    the run kept lies inside its rectangle and carries it, one it removed
    passed its lock on or had it given up (lock_settled), and the
    warnings' names and the atoms that carry a rectangle follow the rule
    (LockView)."""
    if not (case.keeps or case.locks):
        return None
    for atom in case.keeps:
        node = written.named(atom)
        if node is None:
            return "kept atom missing", "no atom %s in the output" % atom
        changed = kept_atom_changed(case, atom, written, node)
        if changed:
            return "kept atom changed", changed
    if not case.locks:
        return None
    view = LockView(case, written, out, rebuilt)
    for atom, rect in case.locks:
        node = written.named(atom)
        if node is not None and (not holds(rect, node.get("loc")) or region_of(node) != rect):
            return "locked atom outside", "%s at %s with region %s, locked to %s" % (
                atom, node.get("loc"), region_of(node), rect)
        wrong = view.left_unnamed(atom, rect) or (node is None and lock_settled(view, atom, rect, placed)) or \
            view.named_wrongly(atom, rect)
        if wrong:
            return wrong
    return view.names_unlocked() or view.released_lost() or carrier_outside(written) or view.stray_carrier()


GIVEN_UP, RELEASED = "WHOST_LOCK_GIVEN_UP", "WHOST_LOCK_RELEASED"


def warned_names(out, ident):
    """The names a warning of the id gives, however it words them: each in
    single quotes, on its first line after the id or on the lines right
    after it that start with two spaces."""
    names, reading = set(), False
    for line in out.splitlines():
        if ident in line:
            line, reading = line.split(ident, 1)[1], True
        elif not (reading and line.startswith("  ")):
            reading = False
            continue
        names.update(re.findall(r"'([^']*)'", line))
    return names


def region_of(node):
    """The rectangle the node's assignment locks it to, or None (a keep's
    assignment line locks nothing)."""
    asgn = node.get("asgn")
    return tuple(asgn[2:6]) if asgn and asgn[2] >= 0 else None


def carrier_outside(written):
    """Any atom of the output that carries a rectangle it lies outside: the
    user's atoms, and those that took a lock from them, alike."""
    for n in written.nodes.values():
        rect = region_of(n)
        if rect is not None and n["loc"] is not None and not holds(rect, n["loc"]):
            return "locked atom outside", "%s at %s carries the region %s" % (
                n["name"] or "atom " + n["id"], n["loc"], rect)
    return None


def inside(rect, outer):
    return rect is not None and outer[0] <= rect[0] and outer[1] <= rect[1] and rect[2] <= outer[2] and \
        rect[3] <= outer[3]


def user_locks(case):
    """name -> the rectangle the input locks the atom to, in the settings
    or the netlist."""
    if not hasattr(case, "_user_locks"):
        case._user_locks = {n["name"]: region_of(n) for n in case.written_input().nodes.values()
                            if region_of(n) is not None}
        case._user_locks.update(dict(case.locks))
    return case._user_locks


def locked_inside(case, rect):
    """The names of the atoms the input locks to the rectangle or one
    inside it: where they go, the rectangle's logic stays inside it."""
    if not hasattr(case, "_locked_inside"):
        case._locked_inside = {}
    if rect not in case._locked_inside:
        case._locked_inside[rect] = frozenset(a for a, r in user_locks(case).items() if inside(r, rect))
    return case._locked_inside[rect]


def lock_takers(given, written, atom, sharing=frozenset(), rebuilt=False):
    """The atoms of the output that took the logic of an atom of the input
    the run removed, found from the two netlists alone, and whether atoms
    locked with it carried it on: per reader of it (or of what it fed,
    where that went too) that still reads at that input, or now reads what
    the removed atoms read (merged into it, its inputs given other ports),
    the reader and the new atoms it now reads through (one of which may
    have taken the removed atom's place). A reader that dropped the input
    took nothing. A reader of the sharing names (locked to the same
    rectangle) that went too carried the lock on, and where its own logic
    went is its own lock's matter. Also the names of what the removed atoms
    read, the readers that may have dropped the input before it went, and
    those that read a new atom there in a run that rebuilds nothing: the
    new atom took its place, the reader kept its own logic. A reader that
    now reads a twin of the atom (Written.twins) kept its own logic too:
    the twin took the atom's."""
    start = given.named(atom)
    groups, carried, todo, seen = [], False, [start["id"]] if start else [], set()
    absorbed, unsure, replaced = set(), set(), set()
    twins = given.twins(start) if start else set()
    while todo:
        node = todo.pop()
        absorbed |= given.driver_names(given.nodes[node])
        for reader, slot in given.reads_at().get(node, ()):
            info = given.nodes[reader]
            now = written.named(info["name"]) if info["name"] else None
            twin = (written.driver_names(now) - given.driver_names(info)) & twins if now is not None else set()
            if twin and node == start["id"]:
                # It reads a twin of the atom now: the twin took its logic.
                groups.append([written.named(t) for t in sorted(twin)])
                continue
            if now is None:
                carried = carried or info["name"] in sharing
                if reader not in seen and info["name"] not in sharing:
                    seen.add(reader)
                    todo.append(reader)
                continue
            there = reads_there(given, written, now, info["ins"][slot][2:4], absorbed)
            merged = (written.driver_names(now) - given.driver_names(info)) & absorbed
            if there or merged:
                groups.append([now] + new_fanin(given, written, now))
                if (there == "other" and not merged) or (rebuilt and there != "new"):
                    unsure.add(now["id"])
                elif there == "new" and not merged and not rebuilt:
                    replaced.add(now["id"])
    return groups, carried, absorbed, unsure, replaced


def reads_there(given, written, node, port, absorbed):
    """Whether the node still reads at the port a removed atom drove: "new"
    from a new atom, "absorbed" from what the removed atoms read; "other"
    from other logic of the input, which leaves it open whether the node
    took the logic (the removal left it there) or dropped it before the
    atom went (resynthesis that found the function elsewhere): the netlists
    do not show which came first. False where it reads nothing there."""
    found = False
    for s, w in node["ins"].items():
        source = written.source.get("%s.%s" % (node["id"], s))
        if w[2:4] != port or not source:
            continue
        name = written.nodes[source[0]]["name"]
        if not name or given.named(name) is None:
            return "new"
        found = "absorbed" if name in absorbed or found == "absorbed" else "other"
    return found


def new_fanin(given, written, node):
    """The atoms no name of the input names that drive the node, directly
    or through others such."""
    return new_neighbours(given, written, node, lambda n: [
        source[0] for source in (written.source.get("%s.%s" % (n["id"], s)) for s in n["ins"]) if source])


def new_fanout(given, written, node):
    """The atoms no name of the input names that read the node, directly
    or through others such."""
    return new_neighbours(given, written, node, lambda n: written.readers()[n["id"]])


def new_neighbours(given, written, node, step):
    found, todo, seen = [], [node], {node["id"]}
    while todo:
        for other in step(todo.pop()):
            if other in seen:
                continue
            seen.add(other)
            n = written.nodes[other]
            if not n["name"] or given.named(n["name"]) is None:
                found.append(n)
                todo.append(n)
    return found


# The suffixes the compile gives an atom it makes from another, each after
# the other's name (and after each other, made from a made atom): a copy,
# retiming's registers and cells, resynthesis' and BDD resynthesis' LUTs,
# the MRL legaliser's halves, a shift register's cells, a register pulled
# out of a DSP block, a pipelining register, a new output (a register
# retiming pushes through it is named after it), logic-to-RAM mapping's
# blocks and cells. A cell tying an input to VCC is named after its reader
# and holds none of its logic.
MADE_SUFFIX = re.compile(r"(~dup(_\d+)?|_NEW_REG\d+|_NEW\d+|_RESYN\d+|_BDD\d+|_LEGAL\d+|_RTM\d+|_shred\w*?\d+|"
                         r"OBS\d+|_pipeline\d+|_OTERM\d+|_FSYN_RAM(_\d+)?|_RAM\d*|_REGGED(_\d+)?|_ORER(_\d+)?|"
                         r"_carryout(_\d+)?)$")


def made_origin(name, names):
    """The name of names an atom of the name was made from, through chains
    of made suffixes (the nearest such name), or None."""
    while True:
        m = MADE_SUFFIX.search(name)
        if m is None or m.start() == 0:
            return None
        name = name[:m.start()]
        if name in names:
            return name


# Runs whose algorithms rebuild a reader's function, which may rewire it
# off an atom before they remove the atom: a reader that reads old logic
# where the atom was may have taken its logic or dropped it first.
REBUILDS = re.compile(r"^-O|RESYN|BDD_SYN|RWR|RESPLIT")


def lock_settled(view, atom, rect, placed=None):
    """How a locked atom the run removed left its lock, where no warning
    names it and nothing made from it is there (what is holds its logic,
    and no reader took it: LockView.left_unnamed judges those): the one
    atom that took its logic holds it inside its rectangle (carrying it or
    one inside it, or released there), atoms locked there already took it,
    or an atom made from it carries it on (carried_on). After placement an
    atom takes a lock only where it lies inside the rectangle already:
    placed, the netlist where each atom lay when the run's algorithms
    began, where known. (failure, detail) or None."""
    case, written = view.case, view.written
    groups, carried, absorbed, unsure, _ = view.takers(atom, rect)
    for m in [m for g in groups for m in g] if placed is not None else []:
        was = placed.named(m["name"]) if m["name"] and m["name"] not in view.users else None
        if was is not None and inside(region_of(m), rect) and not holds(rect, was["loc"]):
            return "locked atom outside", "%s took the lock of %s from %s, outside its region %s" % (
                m["name"], atom, was["loc"], rect)
    if atom in view.named or view.made[atom]:
        return None
    kept = lambda m: view.holds_inside(m, atom, rect)  # noqa: E731
    if carried_on(case, written, atom, rect, groups, carried or locked_took(case, written, rect, absorbed), unsure,
                  kept):
        return None
    left = sorted(g[0]["name"] for g in groups if not any(kept(m) for m in g))
    return "lock lost", "%s is gone and no %s names it, but %s" % (
        atom, GIVEN_UP, "nothing took its logic" if not groups else
        "%s, of the %d readers that took its logic, %s not hold it inside its region %s" % (
            ", ".join(left[:3]), len(groups), "does" if len(left) == 1 else "do", rect))


def carried_on(case, written, atom, rect, groups, carried, unsure, kept):
    """True where the rule lets the lock of a removed atom, nothing made
    from which is there, live on without a warning: the one atom that took
    its logic (or each atom, where they all do, but those unsure: readers
    that may have dropped it before it went) holds it inside its rectangle
    (kept); an atom locked there took some of it; or a new atom next to
    one that took it (named after it or after an atom next to it, not
    after another atom locked there, or any atom the run made) carries the
    rectangle. Where some of its logic lies in an atom that does not hold
    it there, the warning must name it all the same
    (LockView.left_unnamed)."""
    own = locked_inside(case, rect)
    if carried or any(g[0]["name"] in own and inside(region_of(g[0]), rect) for g in groups):
        return True
    took = [any(kept(m) for m in g) for g in groups]
    if any(took) and all(t or g[0]["id"] in unsure for t, g in zip(took, groups)):
        return True
    given = case.written_input()
    near = [n for g in groups for n in new_fanout(given, written, g[0])]
    if any(inside(region_of(n), rect) and made_origin(n["name"] or "", own - {atom}) is None for n in near):
        return True
    # What the run made carries the locks of what it was made from through
    # chains of edits the netlists do not show (registers retiming moves on
    # and on, cells that take them): a new atom that carries the rectangle
    # may carry this lock. An atom the input has, not locked there, carries
    # it only as one that took the logic.
    return any(inside(region_of(n), rect) for n in written.new_carriers(given))


def locked_took(case, written, rect, absorbed):
    """True when an atom the input locks inside the rectangle now reads
    what the removed atoms read, and did not: it took some of their logic
    (through a reader that stayed, say) and carries the lock on."""
    given = case.written_input()
    for name in locked_inside(case, rect):
        now, was = written.named(name), given.named(name)
        if now is not None and was is not None and inside(region_of(now), rect) and \
                (written.driver_names(now) - given.driver_names(was)) & absorbed:
            return True
    return False


def meets(a, b):
    return a is not None and b is not None and max(a[0], b[0]) <= min(a[2], b[2]) and \
        max(a[1], b[1]) <= min(a[3], b[3])


def meet(a, b):
    return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def who(node):
    return node["name"] or "atom " + node["id"]


# The kinds that hold logic alone, and a register's alone: the logic of one
# never lies in the other.
COMB_KINDS, REGISTER_KINDS = ("combinational cell", "shared adder"), ("register",)


class LockView:
    """The lock rule as one run must follow it, judged from the input and
    the output netlists, the warnings' names and the names of what the run
    made. An atom made from locked atoms (a register pushed across a locked
    LUT, retimed any number of times) carries where their rectangles meet;
    where they do not meet it carries one, and the others are named; an
    atom the user locked is named exactly when some of its logic lies in an
    atom that carries neither its rectangle nor one inside it (an atom the
    host released without a lock where it lies inside still holds it
    there); an atom that neither took a locked atom's logic nor was made
    from it never takes its lock. Every check holds one notion of where an
    atom's logic lies (holders): the atom, what its name says was made from
    it, and only where neither is there the readers that took it. Where the
    netlists cannot tell where some logic went, the check takes the run's
    word: it judges what is sure and allows what may be (every atom a
    register crossing it may be named after: maybe_holders)."""

    def __init__(self, case, written, out, rebuilt):
        self.case, self.written, self.rebuilt = case, written, rebuilt
        self.given, self.users = case.written_input(), user_locks(case)
        self.named, self.released = warned_names(out, GIVEN_UP), warned_names(out, RELEASED)
        self.made = collections.defaultdict(list)  # input atom -> the output's atoms made from it
        for n in written.nodes.values():
            atom = self.origin(n)
            if atom is not None:
                self.made[atom].append(n)
        self._takers, self._cones = {}, {}
        self.by_rect = collections.defaultdict(list)
        for atom, rect in self.users.items():
            self.by_rect[rect].append(atom)

    def holding(self, q):
        """The user's locked atoms whose rectangles hold q."""
        return [atom for rect, atoms in self.by_rect.items() if inside(q, rect) for atom in atoms]

    def origin(self, node):
        """The atom of the input the node's name says it was made from (the
        longest part of it that names one, cut where a made suffix starts),
        where the input has no atom of its name, or where the run reads a
        BLIF and the compile made the name (the MRL legaliser's halves,
        which every compile of it makes); else None."""
        name = node["name"]
        if not name or (self.given.named(name) is not None and
                        (self.case.text is None or name not in self.given.made_names)):
            return None
        return made_origin(name, self.given.by_name)

    def kind(self, node):
        return nn.kind_of(self.case.family, node["type"], node["family"])

    def passed_on(self, atom):
        """The output's atom holding logic that the user's atom, a buffer
        gone from the output, passed on unchanged (a LUT, not a pin or a
        register: its readers took a buffer of those); else None."""
        name = buffered(self.given, self.given.named(atom))
        node = self.written.named(name) if name is not None else None
        return node if node is not None and self.kind(node) in COMB_KINDS + ("logic cell",) else None

    def takers(self, atom, rect):
        """lock_takers of a removed atom, worked out once; a buffer's one
        taker is the LUT it passed on (passed_on)."""
        if atom not in self._takers:
            passed_on = self.passed_on(atom)
            self._takers[atom] = ([[passed_on]], False, set(), set(), set()) if passed_on is not None else \
                lock_takers(self.given, self.written, atom, locked_inside(self.case, rect), self.rebuilt)
        return self._takers[atom]

    def cone(self, atom, step, hops=0):
        """The ids of the input's atoms reached from the atom through logic
        (step: readers or drivers), with the registers, pins and blocks
        that end it, going on through hops registers: every atom a register
        crossing the atom, or one it crossed, may be named after."""
        key = (atom, step, hops)
        if key not in self._cones:
            start = self.given.named(atom)["id"]
            seen, todo = {start: 0}, [start]
            while todo:
                node = todo.pop()
                for other in step(self.given, node):
                    info = self.given.nodes[other]
                    crossed = seen[node] + (self.kind(info) in REGISTER_KINDS or registered(info))
                    if other not in seen:
                        seen[other] = crossed
                        if crossed <= hops and self.kind(info) in COMB_KINDS + REGISTER_KINDS + ("logic cell",):
                            todo.append(other)
            self._cones[key] = set(seen)
        return self._cones[key]

    def zone(self, atom):
        """The names of the input's atoms near the atom through logic, both
        ways and through a register each way: retiming moves registers
        across them all, taking the locks of what they cross."""
        return {self.given.nodes[c]["name"] for step in (readers_of, drivers_of) for c in self.cone(atom, step, 1)}

    def beside(self, atom):
        """The zone and the atoms that drive an atom of it: a register
        retiming pushes back across a reader lands on every input of it, and
        each such register is made from the one pushed."""
        return self.zone(atom) | {self.given.nodes[d]["name"] for z in self.zone(atom) if self.given.named(z or "")
                                  for d in drivers_of(self.given, self.given.named(z)["id"])}

    def holders(self, atom, rect):
        """Groups of the output's atoms, one of each certainly holding some
        of the user's atom's logic: the atom where it is there, each atom
        made from it (by its name, through chains of made names), and where
        it is gone and nothing made from it is there (a reader that reads
        such an atom took nothing) each reader that took it, with the new
        atoms it reads through, but those that may have dropped it before
        it went; not where it is a register, whose logic no reader takes."""
        node = self.written.named(atom)
        groups = ([[node]] if node is not None else []) + [[n] for n in self.made[atom]]
        if not groups and self.kind(self.given.named(atom)) not in REGISTER_KINDS:
            found, _, _, unsure, _ = self.takers(atom, rect)
            groups += [g for g in found if g[0]["id"] not in unsure]
        return groups

    def holds_inside(self, node, atom, rect):
        """Whether the node holds the user's atom's logic inside its
        rectangle: it carries that rectangle or one inside it, or the host
        released it without a lock (the warning names the atom) where it
        lies inside."""
        q = region_of(node)
        return inside(q, rect) or (q is None and atom in self.released and holds(rect, node["loc"]))

    def maybe_holders(self, atom, rect):
        """The output's atoms that may hold some of the user's atom's logic:
        the holders (of any kind), those made from an atom after it up to
        the registers after the next (retiming's registers crossing it are
        named after what they were made from) and the registers made from
        any atom near it, each that took it and what those read
        through, atoms the cone now reads that it did not (a register
        retiming reused), and the atoms after it up to the registers after
        the next that may hold a copy of it: those that read what they did
        not (a LUT reading a register retiming pushed back across the atom
        computes it again), and in a run that rebuilds functions those it
        changed at all; the atoms of its cone that now read it, or what it
        read, where they did not. A register's logic lies in no LUT but those
        made from it, and a buffer's lies in what it passed on alone."""
        node, given = self.written.named(atom), self.given
        passed_on = self.passed_on(atom) if node is None else None
        if passed_on is not None:
            return [passed_on] + self.made[atom]
        groups, _, _, _, replaced = self.takers(atom, rect) if node is None else ([], 0, 0, 0, set())
        found = [m for g in self.holders(atom, rect) for m in self.in_place(atom, g, replaced)]
        sure = len(found)
        if not self.made[atom]:  # readers that may have taken it, or dropped it before it went
            found += [m for g in groups for m in self.in_place(atom, g, replaced) if m not in found]
        cone = self.cone(atom, readers_of)
        found += [n for c in self.cone(atom, readers_of, 1) - {given.named(atom)["id"]}
                  for n in self.made[given.nodes[c]["name"]]]
        # Registers retiming made from an atom near it may have taken a
        # register made from it since, moving on (zone).
        found += [n for z in self.zone(atom) - {atom} for n in self.made[z] if self.kind(n) in REGISTER_KINDS]
        register = self.kind(given.named(atom)) in REGISTER_KINDS
        for c in cone:
            now = self.written.named(given.nodes[c]["name"] or "")
            if now is not None:
                before = given.driver_names(given.nodes[c])
                found += [d for d in (self.written.nodes[s] for s in drivers_of(self.written, now["id"]))
                          if d["name"] not in before and (given.named(d["name"] or "") is None or
                                                          self.kind(d) not in COMB_KINDS + ("pin",))]
        # A reader that now reads the atom, or what it read, where it did
        # not, or reads it still with its function changed, may have taken
        # the logic of an atom made from it and gone since (a cell put beside
        # a register, an inverter pushed across it).
        reach = {atom} | given.driver_names(given.named(atom)) | {m["name"] for m in self.made[atom]}
        beside = []
        for c in cone - {given.named(atom)["id"]}:
            was = given.nodes[c]
            now = self.written.named(was["name"] or "")
            if now is not None and ((self.written.driver_names(now) - given.driver_names(was)) & reach or
                                    (atom in self.written.driver_names(now) and now["mask"] != was["mask"])):
                beside.append(now)
        for c in self.cone(atom, readers_of, 1):
            was = given.nodes[c]
            now = self.written.named(was["name"] or "")
            if now is None or now is node:
                continue
            fresh = c not in cone and self.written.driver_names(now) - given.driver_names(was)
            if fresh or (self.rebuilt and now["text"] != was["text"]):
                found.append(now)
        # A register's logic lies in no LUT, but in the LUTs the run made
        # from it (its name says so) and in what took theirs.
        cells = any(self.kind(m) in COMB_KINDS for m in self.made[atom])
        return found[:sure] + [n for n in found[sure:] + beside
                               if not (register and self.kind(n) in COMB_KINDS and not (cells and n in beside))]

    def in_place(self, atom, group, replaced):
        """The atoms of a taker group that may hold the removed atom's
        logic: a reader that reads a new atom in its place kept its own
        logic, the new atom took the removed one's; but a register holds
        no LUT's logic it was not made from (retiming pushed it up to the
        reader across other LUTs, whose logic the reader took)."""
        if group[0]["id"] not in replaced:
            return group
        comb = self.kind(self.given.named(atom)) in COMB_KINDS
        new = [m for m in group[1:] if not (comb and self.kind(m) in REGISTER_KINDS and self.origin(m) != atom)]
        return new or group[:1]

    def left_unnamed(self, atom, rect):
        """(failure, detail) where some of the user's atom's logic certainly
        lies in atoms none of which holds it inside its rectangle
        (holds_inside), and no warning names the atom."""
        if atom in self.named:
            return None
        for g in self.holders(atom, rect):
            if any(self.holds_inside(m, atom, rect) for m in g):
                continue
            h = g[0]
            return "lock lost", "%s's logic lies in %s at %s, which %s, and no %s names %s" % (
                atom, who(h), h["loc"], "carries %s, not inside its region %s" % (region_of(h), rect)
                if region_of(h) else "carries no region and lies outside its region %s" % (rect,), GIVEN_UP, atom)
        return None

    def named_wrongly(self, atom, rect):
        """(failure, detail) where the warning names the user's atom though
        all its logic lies in atoms holding it inside its rectangle: it went
        somewhere (holders), and every atom that may hold it (maybe_holders)
        holds it there (holds_inside). A run that rebuilds functions may
        copy a kept atom's logic where the netlists do not show; nor do they
        show every atom the host released that was made from it (one named
        after a neighbour may lie outside the rectangle)."""
        if atom not in self.named or atom in self.released:
            return None
        node = self.written.named(atom)
        if (node is not None and self.rebuilt) or not self.holders(atom, rect):
            return None
        holders = self.maybe_holders(atom, rect)
        if not all(self.holds_inside(h, atom, rect) for h in holders):
            return None
        return "lock named wrongly", "%s names %s, yet all its logic lies in atoms that hold it inside its region " \
            "%s: %s" % (GIVEN_UP, atom, rect, ", ".join(sorted({who(h) for h in holders})[:4]))

    def names_unlocked(self):
        """(failure, detail) where a warning names an atom the user did not lock."""
        wrong = sorted((self.named | self.released) - set(self.users))
        if wrong:
            return "lock named wrongly", "%s names '%s', which the user did not lock" % (
                GIVEN_UP if wrong[0] in self.named else RELEASED, wrong[0])
        return None

    def released_lost(self):
        """(failure, detail) where the lock of a user's atom went with an atom
        made from it that the host released, no atom carries it on, and no
        warning names it."""
        for atom in sorted(self.released & set(self.users) - self.named):
            rect = self.users[atom]
            if self.written.named(atom) is not None:
                continue
            # The atom released need not be named after it (a RAM block
            # logic-to-RAM mapping named after the first atom it took): any
            # new atom released inside the rectangle may be it.
            released = [n for n in self.written.nodes.values() if region_of(n) is None and n["loc"] is not None
                        and (not n["name"] or self.given.named(n["name"]) is None)]
            if not any(self.holds_inside(h, atom, rect) for h in self.maybe_holders(atom, rect) + released):
                return "lock lost", "%s released an atom made from %s, no atom holds it inside its region %s, and " \
                    "no %s names it" % (RELEASED, atom, rect, GIVEN_UP)
        return None

    def stray_carrier(self):
        """(failure, detail) for the first atom that carries a rectangle and
        neither took the logic of an atom the user locked to it (or to one
        holding it) nor was made from one, or a register made from a locked
        atom that carries a rectangle meeting that atom's without keeping to
        where they meet."""
        for n in self.written.nodes.values():
            q = region_of(n)
            if q is None or n["name"] in self.users:
                continue
            wrong = self.not_made_nor_took(n, q) or self.not_where_they_meet(n, q)
            if wrong:
                return wrong
        return None

    def not_made_nor_took(self, n, q):
        atom = self.origin(n)
        if atom is None and (not n["name"] or self.given.named(n["name"]) is None):
            return None  # a name that says nothing of what it was made from
        if atom is not None:
            # Made through chains of edits the netlists do not show (registers
            # retiming moves on and on, across a LUT that took a removed
            # atom's logic): from an atom near it, or a locked one removed.
            holding = self.holding(q)
            if atom in holding or any(self.written.named(a) is None for a in holding) or \
                    set(holding) & self.zone(atom):
                return None
            return "lock taken wrongly", "%s, made from %s, carries %s, which no locked atom it may be made " \
                "from holds" % (who(n), atom, q)
        if self.took_lock(n, q):
            return None
        return "lock taken wrongly", "%s carries %s, yet it took the logic of no atom locked there and was made " \
            "from none" % (who(n), q)

    def took_lock(self, n, q):
        """Whether the input's atom n took the logic of an atom the user
        locked to q or a rectangle holding it (a LUT never takes a
        register's logic): as a reader that took a removed one's, or a copy
        of it (the logic before it, up to a register retiming pushed back
        across the atom, and n reads what it did not), or of a locked
        register it reads and changed beside; a register, or a cell that
        holds logic and a register, may take a register crossing logic near
        it, and a cell that gained a register one pushed back beside it."""
        comb, given_n = self.kind(n) in COMB_KINDS, self.given.named(n["name"])
        fresh = bool(self.written.driver_names(n) - self.given.driver_names(given_n))
        gained = registered(n) and not registered(given_n)
        for atom in self.holding(q):
            was, rect = self.given.named(atom), self.users[atom]
            if was is None:
                continue
            if not comb:
                if n["name"] in (self.beside(atom) if gained else self.zone(atom)):
                    return True
                continue
            if self.kind(was) in REGISTER_KINDS:
                # What the run put beside the register (an inverter pushed
                # across it) and a reader took since changed the reader.
                if atom in self.written.driver_names(n) and n["mask"] != given_n["mask"]:
                    return True
                continue
            if self.written.named(atom) is None and any(m is n for g in self.takers(atom, rect)[0] for m in g):
                return True
            if fresh and was["id"] in self.cone(n["name"], drivers_of, 1):
                return True
        return False

    def not_where_they_meet(self, n, q):
        """A register made from the user's atom (by its name) lying where
        its rectangle and the one it carries meet, carrying one that is not
        inside the atom's: it should carry where they meet, unless a third
        rectangle it was made from misses that, one whose atom the warning
        names (rectangles that pairwise meet all meet)."""
        atom = self.origin(n)
        rect = self.users.get(atom)
        if rect is None or self.kind(n) not in REGISTER_KINDS or inside(q, rect) or not meets(q, rect) or \
                not holds(meet(q, rect), n["loc"]):
            return None
        both = meet(q, rect)
        if any(not meets(self.users[c], both) for c in self.named - {atom} if c in self.users):
            return None
        return "lock taken wrongly", "%s, made from %s (locked to %s), lies at %s and carries %s, not %s, " \
            "where the two meet" % (who(n), atom, rect, n["loc"], q, both)


LUT_FIRST_PORT = 11  # the A input of every LUT kind (nn's port lists)
REGISTER_OUTPUT = 9  # the usage of a register's output


def buffered(netlist, node):
    """The name of what the node passes on unchanged, where it is a LUT
    that reads one input at its first port and gives it out as it is;
    else None."""
    if node["mask"] is None or list(node["ins"]) != ["0"] or node["ins"]["0"][2] != str(LUT_FIRST_PORT):
        return None
    k, bits = node["mask"]
    if bits != sum(1 << i for i in range(1 << k) if i & 1):
        return None
    source = netlist.source.get("%s.0" % node["id"])
    if not source or netlist.nodes[source[0]]["outs"].get(source[1], (None,))[0] == REGISTER_OUTPUT:
        return None  # a register's value passed on: its readers took the buffer
    return netlist.nodes[source[0]]["name"]


def registered(node):
    """Whether the node has a register output."""
    return any(usage == REGISTER_OUTPUT for usage, _ in node["outs"].values())


def readers_of(netlist, node_id):
    return netlist.readers()[node_id]


def drivers_of(netlist, node_id):
    node = netlist.nodes[node_id]
    sources = (netlist.source.get("%s.%s" % (node_id, s)) for s in node["ins"] if not is_clock_term(node["ins"][s]))
    return [source[0] for source in sources if source]


def kept_atom_changed(case, atom, written, node):
    """What the run changed of a kept atom's lines (dont_touch) or kind
    (must_keep), or None. A must_keep atom's function is proved with the
    run's output: its outputs are observed there (observed_blif)."""
    given = case.written_input().named(atom)
    if case.variant == "dont_touch":
        want, got = given["text"], node["text"]
        if want != got:
            lost = [l for l in want if l not in got] + ["written " + l for l in got if l not in want]
            return "dont_touch %s: %s" % (atom, "; ".join(lost[:2]))
    elif given["type"] != node["type"]:
        return "must_keep %s: atom type %d, written %d" % (atom, given["type"], node["type"])
    return None


def kept_outputs(case):
    """The names of the kept atoms' outputs, as the input names them."""
    return sorted(name for atom in case.keeps for _, name in case.written_input().named(atom)["outs"].values()
                  if name)


BLIF_NET = re.compile(r"^\.(?:names(?:[ \t]+\S+)*[ \t]+(\S+)[ \t]*|latch[ \t]+\S+[ \t]+(\S+).*)$", re.M)


def observed_blif(path, nets, dst):
    """Writes the BLIF at path to dst with each of the nets an output too;
    answers the nets it does not compute."""
    text = open(path).read()
    defined = {a or b for a, b in BLIF_NET.findall(text)}
    outputs = set(" ".join(re.findall(r"^\.outputs\s+(.*(?:\\\n.*)*)$", text, re.M)).replace("\\", " ").split())
    extra = [n for n in nets if n in defined and n not in outputs]
    lines = text.split("\n")
    at = next(k for k, line in enumerate(lines) if line.startswith(".model")) + 1
    lines[at:at] = [".outputs " + " ".join(extra)] if extra else []
    open(dst, "w").write("\n".join(lines))
    return [n for n in nets if n not in defined]


def memory_files_wrong(case, folder, written):
    """A run that changed a memory file the input names, or stored one its
    netlist names no RAM of: (failure, detail) or None."""
    db = os.path.join(folder, "db")
    if not os.path.isdir(db):
        return None
    stored = {f for f in os.listdir(db) if f.endswith(".rmp.mif")}
    for name, data in sorted(case.files.items()):
        if name not in stored or open(os.path.join(db, name), "rb").read() != data:
            return "memory file wrong", "db/%s, which the input names, is changed or gone" % name
    extra = sorted(stored - set(case.files) - {os.path.basename(f) for f in written.memory_files()})
    if extra:
        return "memory file wrong", "db/%s stored, which no RAM of the written netlist names (%d such)" % (
            extra[0], len(extra))
    return None


LUT_INPUTS = (11, 12, 13, 14, 15, 16, 17)


def term_text(native, node, port):
    """A term as the reader took it: its state, property bits, delay-chain
    index and, driven, the atom and output that drive it."""
    slot = native.find_term(node, port)
    if slot is None:
        return "absent"
    t = native.term(node, slot)
    text = "%s %x dc %d" % (STATE_NAMES[t.prop & 3], t.prop & PROPERTY_MASK, t.dc)
    source = native.source(node, slot)
    if source is not None:
        text += " from %s.%d" % (native.nodes[source[0]]["name"] or "atom %d" % source[0], source[1])
    return text


def lost_term(case, path):
    """The first term the case changed that the plain compile's native
    netlist does not hold as the case has it, or None."""
    placed = nn.Native(open(path).read())
    by_name = {info["name"]: node for node, info in placed.nodes.items() if info["name"]}
    for node, port in case.terms:
        name = case.native.nodes[node]["name"]
        if name not in by_name:
            return "%s is not in the written netlist" % name
        want, got = term_text(case.native, node, port), term_text(placed, by_name[name], port)
        if want != got and not lut_input_kept(case, placed, node, by_name[name], port, want):
            return "%s %s: %s, written %s" % (name, PORT_NAMES.get(port, port), want, got)
    return None


def lut_input_kept(case, placed, node, written, port, want):
    """A LUT's inputs are interchangeable (the mask permuted with them, as
    MRL's legaliser does), so the term may come back on another of them;
    and one the mask does not read may come back open, its property bits
    kept."""
    if port not in LUT_INPUTS:
        return False
    if want in [term_text(placed, written, p) for p in LUT_INPUTS]:
        return True
    got = term_text(placed, written, port).split(" from ")[0]
    unread = "open " + " ".join(want.split(" from ")[0].split()[1:])
    return not reads(case.native, case.family, node, port) and got == unread


# The parameters of a RAM that hold the name of its memory file: its length,
# and four characters to a port, the first in the low byte.
MIF_PARAMS = ("337", "338")
# The parameter of the cell the MRL legaliser placed an atom in.
PLACED_CELL_PARAM = "304"


class Written:
    """A native netlist as the checks of a run read it, parsed once: each
    node's lines (name ids written as the names; its location, the cell the
    MRL legaliser placed it in and its assignment apart), terms and outputs,
    and the output that drives each term."""

    def __init__(self, text):
        self.nodes, self.by_name, self.source, names = {}, {}, {}, {}
        self.made_names = set()  # the names the compile made (lr.MADE_NAME_FLAGS)
        node = None
        for line in text.split("\n"):
            w = line.split()
            if not w:
                continue
            if w[0] == "name":
                names[w[1]] = nn.quoted(line)
                if int(w[2], 16) & lr.MADE_NAME_FLAGS:
                    self.made_names.add(names[w[1]])
            elif w[0] == "node":
                name = names.get(w[4]) if w[4] != "-" else None
                node = {"id": w[1], "family": int(w[2]), "type": int(w[3]), "name": name, "ins": {}, "outs": {},
                        "text": ["node %s %s %s" % (w[2], w[3], name)], "loc": None, "asgn": None, "mask": None}
                self.nodes[w[1]] = node
                if name:
                    self.by_name[name] = node
            elif w[0] in ("fanout", "end"):
                node = None
                for sink in w[4:]:
                    self.source[sink] = (w[1], w[2])
            elif node is not None:
                if w[0] == "loc":
                    node["loc"] = (int(w[1]), int(w[2]))
                    continue
                if w[0] == "param" and w[1] == PLACED_CELL_PARAM:
                    continue  # where the MRL legaliser placed it, as loc is
                if w[0] == "asgn":
                    node["asgn"] = tuple(int(x) for x in w[1:])
                    continue
                if w[0] == "out":
                    node["outs"][w[1]] = (int(w[2]), names.get(w[5]) if w[5] != "-" else None)
                    line = "out %s %s %s %s %s" % (w[1], w[2], w[3], w[4], node["outs"][w[1]][1])
                elif w[0] == "in":
                    node["ins"][w[1]] = w
                elif w[0] == "mask":
                    node["mask"] = (int(w[1]), int(w[2], 16))
                elif w[0] == "param" and w[1] in MIF_PARAMS:
                    node.setdefault("mif", {})[(w[1], int(w[2]))] = int(w[3])
                node["text"].append(" ".join(w) if w[0] != "out" else line)
        # Outputs by name, for the origin of a name an algorithm made, and
        # the clocks each such origin gives (made_from).
        self.outputs = {name: (n["id"], slot) for n in self.nodes.values() for slot, (_, name) in n["outs"].items()
                        if name}
        self.made_from = {}

    def known(self):
        """The names of the atoms and outputs."""
        if not hasattr(self, "_known"):
            self._known = self.by_name.keys() | self.outputs.keys()
        return self._known

    def named(self, name):
        return self.by_name.get(name)

    def readers(self):
        """node id -> the ids of the nodes that read one of its outputs."""
        if not hasattr(self, "_readers"):
            self._readers = collections.defaultdict(list)
            for sink, source in self.source.items():
                self._readers[source[0]].append(sink.split(".")[0])
        return self._readers

    def reads_at(self):
        """node id -> (reader id, input slot) of each term its outputs drive."""
        if not hasattr(self, "_reads_at"):
            self._reads_at = collections.defaultdict(list)
            for sink, source in self.source.items():
                self._reads_at[source[0]].append(tuple(sink.split(".")))
        return self._reads_at

    def driver_names(self, node):
        """The names of the atoms that drive the node's inputs."""
        sources = (self.source.get("%s.%s" % (node["id"], s)) for s in node["ins"])
        return {self.nodes[source[0]]["name"] for source in sources if source}

    def twins(self, node):
        """The names of the other atoms that compute what the node does
        from the same signals at the same inputs (LUTs of one mask,
        registers alike): a sweep that merges them leaves one to hold the
        logic of all."""
        if not hasattr(self, "_twins"):
            self._twins = collections.defaultdict(set)
            for n in self.nodes.values():
                if n["name"] and (n["mask"] is not None or registered(n)):
                    self._twins[self.function_key(n)].add(n["name"])
        if node["mask"] is None and not registered(node):
            return set()
        return self._twins.get(self.function_key(node), set()) - {node["name"]}

    def function_key(self, node):
        """Kind, mask and each input: its port, its properties (an
        inversion, say) and the output that drives it."""
        sources = ((w, self.source.get("%s.%s" % (node["id"], s))) for s, w in node["ins"].items())
        return node["type"], node["mask"], tuple(sorted((w[2], w[5], self.nodes[src[0]]["name"], src[1])
                                                        for w, src in sources if src))

    def new_carriers(self, given):
        """The atoms no name of the given netlist names that carry a
        rectangle."""
        if not hasattr(self, "_new_carriers"):
            self._new_carriers = [n for n in self.nodes.values() if region_of(n) is not None and
                                  (not n["name"] or given.named(n["name"]) is None)]
        return self._new_carriers

    def signal(self, node, slot):
        """The name of an output (the atom's with its slot where it has none)."""
        n = self.nodes.get(node)
        if n is None:
            return "atom %s.%s" % (node, slot)
        name = n["outs"].get(slot, (None, None))[1]
        return name or "%s output %s" % (n["name"] or "atom " + node, slot)

    def clocks(self, node):
        """(clock source, edge) of each clock term of the node that a signal
        drives: the edge is 'fe' where the term is inverted. A clock tied to
        a constant or left open has no edge to keep: the register holds its
        power-up value whichever way its term is inverted."""
        out = []
        for slot, w in sorted(node["ins"].items()):
            if w[2] != "-" and set(int(u) for u in w[2].split(",")) & nn.CLOCK_PORTS:
                source = self.source.get("%s.%s" % (node["id"], slot))
                if source is not None:
                    out.append((self.signal(*source), "fe" if int(w[5], 16) & INVERSION else "re"))
        return out

    def registers(self):
        """register-output name -> (clock source, edge) of each register
        (a UVO logic cell's alike) clocked by a signal."""
        view = {}
        for node in self.nodes.values():
            regs = [slot for slot, (usage, _) in node["outs"].items() if usage == REGISTER_OUTPUT]
            clocks = self.clocks(node)
            for slot in regs:
                if clocks:
                    view[self.signal(node["id"], slot)] = clocks[0]
        return view

    def memory_files(self):
        """The memory files the netlist's RAMs name, as db/<file> names."""
        files = set()
        for node in self.nodes.values():
            mif = node.get("mif", {})
            size = mif.get((MIF_PARAMS[0], 0), 0)
            text = b"".join((mif.get((MIF_PARAMS[1], k), 0) & 0xffffffff).to_bytes(4, "little")
                            for k in range((size + 3) // 4))[:size].decode("latin-1")
            if text:
                files.add(os.path.normpath(text))
        return files

    def probes(self):
        """(atom, port, signal) of each probed input term: the signal is the
        name of the output that drives the term, or the term's state."""
        probed = collections.Counter()
        for node in self.nodes.values():
            for slot, w in node["ins"].items():
                prop = int(w[5], 16)
                if prop & PROBE:
                    source = self.source.get("%s.%s" % (node["id"], slot))
                    signal = self.signal(*source) if source else STATE_NAMES[prop & 3]
                    probed[(node["name"] or "atom " + node["id"], w[2], signal)] += 1
        return probed


def origin(name, known):
    """The longest part of a name an algorithm made that names an atom or
    an output of known, cut where a made name's suffix starts (retiming's
    _NEW_REG<n>, duplication's ~dup_<n>, ...), or None."""
    for m in reversed(list(re.finditer(r"[_~]|OBS\d", name))):
        if name[:m.start()] in known:
            return name[:m.start()]
    return None


def made_from(plain, name):
    """The (clock source, edge) pairs of the registers of the plain compile
    that a register an algorithm made and named may have been made from:
    the register its name names; the clocks of a block it names (a DSP or
    RAM block's register pulled out of it); for another atom, the registers
    next to it across logic (retiming names a register pushed through an
    atom after it). None where its name names nothing of the plain compile."""
    atom = origin(name, plain.known())
    if atom is None:
        return None, None
    if atom not in plain.made_from:
        node = plain.named(atom) or plain.nodes[plain.outputs[atom][0]]
        own = plain.clocks(node)
        plain.made_from[atom] = set(own) if own else \
            set(clock for reg in boundary_registers(plain, node) for clock in plain.clocks(reg))
    return atom, plain.made_from[atom]


def boundary_registers(plain, start):
    """The clocked atoms of the plain compile reached from the atom through
    unclocked ones, against and along the signal flow."""
    sinks = plain.readers()
    found, seen = [], {start["id"]}
    for step in (lambda n: [plain.source[("%s.%s" % (n["id"], s))][0] for s in n["ins"]
                            if "%s.%s" % (n["id"], s) in plain.source and not is_clock_term(n["ins"][s])],
                 lambda n: sinks[n["id"]]):
        todo = [start]
        while todo:
            for other in step(todo.pop()):
                if other in seen:
                    continue
                seen.add(other)
                node = plain.nodes[other]
                (found if plain.clocks(node) else todo).append(node)
    return found


def is_clock_term(words):
    return words[2] != "-" and bool(set(int(u) for u in words[2].split(",")) & nn.CLOCK_PORTS)


def registers_changed(plain, run):
    """A register of the run on another clock edge than the plain compile's
    register of its name, or one an algorithm made on another clock edge
    than the register(s) it was made from: (failure, detail) or None."""
    mine = plain.registers()
    for name, clock in sorted(run.registers().items()):
        was = mine.get(name)
        if was is not None:
            if was[1] != clock[1]:
                return "clock edge changed", "%s clocked on %s, the plain compile's on %s" % (name, clock[1], was[1])
            continue
        atom, pairs = made_from(plain, name)
        if atom is None:
            return "clock edge changed", "%s, clocked by %s on %s, is made from no atom of the plain compile" % (
                name, clock[0], clock[1])
        same_source = [p for p in pairs if p[0] == clock[0]]
        if clock not in pairs and (same_source or clock[1] not in {p[1] for p in pairs}):
            return "clock edge changed", "%s, made from %s, clocked by %s on %s; %s on %s" % (
                name, atom, clock[0], clock[1], atom, ", ".join(sorted("%s by %s" % (e, c) for c, e in pairs)) or
                "no clock")
    return None


# A row of the table of asynchronous pipelining: net, stages, registers.
PIPELINING_ROW = re.compile(r"^(\S+)\s*\|\s*(\d+)\s*\|\s*\d+\s*\|", re.M)


def pipelined_stages(out):
    """net -> the stages asynchronous pipelining added behind it, of each
    net it pipelined (its table in the compile's report)."""
    at = out.find("Fitter Asynchronous Signal Pipelining\n")
    if at < 0:
        return {}
    return {net: int(stages) for net, stages in PIPELINING_ROW.findall(out[at:].split("\n\n")[0])
            if int(stages) > 0}


# The output of a register, and the mode of a register as the compile
# makes them (the only registers per-instance pipelining takes; a native
# register without a mode line has none).
REGISTER_OUT, REGISTER_MODE = 9, 390


def pipelined_register(case):
    """The node of the register per-instance pipelining gets in the case's
    runs: its changed atom where that is a register of the register mode
    clocked by a signal, else the last such register, none the user keeps
    (which it leaves); None where the input has none."""
    if not hasattr(case, "_pipelined"):
        native = case.native
        registers = [n for n in atoms_of(native, case.family, "register") if native.nodes[n]["name"] and
                     native.nodes[n]["mode"] == REGISTER_MODE and native.nodes[n]["name"] not in case.keeps and
                     term_driven(native, n, 6) and
                     any(usage == REGISTER_OUT for _, usage, _ in native.nodes[n]["outs"].values())]
        case._pipelined = case.atom if case.atom in registers else (registers or [None])[-1]
    return case._pipelined


def with_pipeline_register(native, family, node):
    """The netlist with a register behind the node's that takes every
    reader of its output, clocked, enabled and cleared as the node is (the
    same state, driver and inversion of each): what pipelining the node by
    one register makes."""
    edited = native.copy()
    names = [k for k, (line, _) in enumerate(edited.rows) if line.startswith("name ")]
    name = len(names)
    edited.insert_line(names[-1] + 1, 'name %d 2 "%s_pipelined"' % (name, edited.nodes[node]["name"]))
    info, new = edited.nodes[node], max(edited.nodes) + 1
    slot = next(s for s, (_, usage, _) in sorted(info["outs"].items()) if usage == REGISTER_OUT)
    end = next(k for k in range(info["line"] + 1, len(edited.rows)) if not edited.rows[k][0].startswith("  "))
    block = ["node %d %d %d %d" % (new, info["family"], info["type"], name)]
    block += [line for line, _ in edited.rows[info["line"] + 1:end] if line.split()[0] not in ("in", "out", "loc", "asgn")]
    fixed, _ = nn.kind_ports(family, "register")
    block.append("  in %d 18 0 0 1 -1" % fixed.index(18))
    controls = []
    for port in (6, 7, 5):
        was = edited.find_term(node, port)
        if was is None:
            continue
        t = edited.term(node, was)
        t.slot, t.usages, t.index, t.prop, t.dc = fixed.index(port), [port], 0, t.prop & (3 | INVERSION), -1
        block.append(t.text())
        if t.prop & 3 == 1 and edited.source(node, was) is not None:
            controls.append((t.slot, edited.source(node, was)))
    block.append("  out 0 %d 0 -1 %d" % (REGISTER_OUT, name))
    first = min(edited.fanouts.values())
    edited.rows[first:first] = [[line, True] for line in block]
    edited.index()
    readers = edited.rows[edited.fanouts[(node, slot)]][0].split()[4:] if (node, slot) in edited.fanouts else []
    if readers:
        edited.set_line(edited.fanouts[(node, slot)], "fanout %d %d : %d.%d" % (node, slot, new, fixed.index(18)))
        edited.insert_line(edited.fanouts[(node, slot)] + 1, "fanout %d 0 : %s" % (new, " ".join(readers)))
    else:
        edited.join_source(new, fixed.index(18), (node, slot))
    for term, source in controls:
        edited.join_source(new, term, source)
    return edited


def moved_probe(case, written):
    """A run that wrote a probe elsewhere than the input has it: each must
    stay on a term of its atom (on any of its ports, as MRL's input
    remapping may move a term) that reads the same signal, and no other
    term may carry one."""
    if case.probed is None:
        return None
    got = written.probes()
    got_any = collections.Counter((atom, signal) for (atom, _, signal), n in got.items() for _ in range(n))
    need = collections.Counter((atom, signal) for (atom, _, signal), n in case.probed.items() for _ in range(n))
    lost = need - got_any
    if lost:
        atom, signal = sorted(lost)[0]
        here = sorted("%s reads %s" % (p, s) for (a, p, s) in got if a == atom) or ["none"]
        return "probe lost", "no probed term of %s reads %s (probed there: %s)" % (atom, signal, ", ".join(here))
    extra = got_any - need
    if extra:
        atom, signal = sorted(extra)[0]
        return "probe lost", "a probe on a term of %s that reads %s, which the input does not probe" % (atom, signal)
    return None


def digest(path):
    return hashlib.sha1(open(path, "rb").read()).hexdigest()


class Matrix:
    def __init__(self, fit, cosim, work, keep, designs, readme):
        self.fit, self.cosim, self.work, self.keep = fit, cosim, work, keep
        self.readme = readme  # README's table of the native form and the rules it names beside it
        self.designs = designs  # (family, name) -> the design's native text
        self.lock = threading.Lock()
        # Many runs write the same netlist (an algorithm that finds nothing
        # to do writes the plain one): each text is read back, and each
        # pair of texts proved, once.
        self.memo = {}
        self.done = 0

    def once(self, key, compute):
        """compute()'s answer, computed once for the key however many
        threads ask at once."""
        with self.lock:
            entry = self.memo.get(key)
            mine = entry is None
            if mine:
                entry = self.memo[key] = [threading.Event(), None]
        if mine:
            try:
                entry[1] = compute()
            finally:
                entry[0].set()
        entry[0].wait()
        return entry[1]

    def prove(self, case, a, b, folder):
        """(verdict, text) of BLIF b against BLIF a: equivalent, refuted or
        undecided; netlists with MRL latches as latch_verdict compares them."""
        if open(a).read() == open(b).read():
            return "equivalent", ""
        verdict, text = nn.abc_verdict(a, b, folder, self.cosim, case.family)
        if verdict == "simulated":
            return "equivalent", text
        return nn.latch_verdict(verdict, text, case.native.text(), a, b, folder)

    def command(self, case, run_args, folder):
        args = [a.replace("{demux}", os.path.join(folder, "..", "demux.txt"))
                .replace("{pipeline}", os.path.join("..", "pipeline.txt")) for a in run_args]
        settings = ["--settings", "../settings.txt"] if case.settings else []
        return [self.fit, "-q", "--family", case.family] + settings + args + \
            ["--aux-dir", ".", "-o", "out.blif", "--native", "out.txt", "../case.txt"]

    def one_run(self, case, label, args, folder):
        os.makedirs(folder, exist_ok=True)
        if case.files:
            os.makedirs(os.path.join(folder, "db"), exist_ok=True)
            for name, data in case.files.items():
                open(os.path.join(folder, "db", name), "wb").write(data)
        cmd = self.command(case, args, folder)
        rc, out = nn.run(cmd, folder)
        open(os.path.join(folder, "messages.txt"), "w").write(out)  # what the run said, beside what it wrote
        return {"rc": rc, "out": out, "cmd": cmd, "folder": folder}

    def read_refusal(self, case, out):
        """(True, the line it names or None) for a refusal of the input,
        (False, None) for a compile's refusal."""
        m = READ_REFUSAL.search(out) or SETTINGS_REFUSAL.search(out)
        return m is not None, int(m.group(1)) if m and m.group(1) else None

    def named_lines(self, case):
        """The lines a refusal of the case may name: those the change
        touched, and the node lines of the changed atom and of the drivers
        whose fanout lists it changed."""
        atoms = ({case.atom} if case.atom is not None else set()) | case.native.touched
        return set(case.native.changed_lines()) | {case.native.nodes[a]["line"] + 1 for a in atoms}

    def verdict(self, case, label, r, plain):
        """(outcome, detail) of one run."""
        rc, out = r["rc"], r["out"]
        if rc not in (0, 1):
            return "exit 2", "exit %s: %s" % (rc, nn.last_error(out))
        if rc == 1:
            return self.refusal(case, out, plain)
        written = r["written"] = Written(open(os.path.join(r["folder"], "out.txt")).read())
        twice = repeated_warning(out)
        if twice:
            return "warning repeated", twice
        # A run whose test string runs nothing before placement (LATE alone)
        # places as the plain compile did: where each atom lay when its
        # algorithms began.
        placed = plain.get("written") if plain is not None and re.match(r"^\|[^|]*$", label) else None
        rebuilt = bool(REBUILDS.search(label))
        wrong = check_constraints(case, written, out, placed, rebuilt) or \
            memory_files_wrong(case, r["folder"], written) or self.written_netlist(case, r["folder"]) or \
            moved_probe(case, written)
        if wrong:
            return wrong
        if label == "plain":
            rules = self.readme_rules(case)
            if rules:
                return "read, README refuses it", (README_RULES.get(rules[0]) or BLOCK_REASONS[rules[0]])[0]
            return self.plain_oracles(case, r["folder"])
        if plain is None or plain["rc"] != 0:
            return "passed", ""
        wrong = registers_changed(plain["written"], written)
        if wrong:
            return wrong
        a, b = self.reference(case, label, out, plain), os.path.join(r["folder"], "out.blif")
        if a is None:
            return "undecided", "the reference of the run does not compile plain"
        if case.keeps:
            # A must_keep atom keeps its function: its outputs are proved too.
            nets = kept_outputs(case)
            mine = "%s.%s.kept.blif" % (a, re.sub(r"[^A-Za-z0-9]+", "_", label))
            missing = set(observed_blif(b, nets, b + ".kept.blif")) - set(observed_blif(a, nets, mine))
            if missing:
                return "kept atom changed", "the run's netlist does not compute %s" % ", ".join(sorted(missing))
            a, b = mine, b + ".kept.blif"
        verdict, text = self.prove(case, a, b, r["folder"])
        if verdict == "equivalent":
            return "passed", ""
        if verdict == "refuted" and "Fitter Reset Nets Pipelined" in out:
            return "undecided", "resets pipelined (latency added): " + nn.last_error(text)
        return verdict, nn.last_error(text)

    def reference(self, case, label, out, plain):
        """The BLIF a run's output is proved against: the plain compile's;
        for per-instance pipelining, the plain compile of the input with a
        register after the one it pipelines; where asynchronous pipelining
        pipelined the case's resets, the plain compile of its design with
        that many more synchroniser registers. None where that fails."""
        if label == "PIPELINE()" and pipelined_register(case) is not None:
            return self.once(("pipelined", case.id), lambda: self.compile_reference(
                case, "pipelined_%s" % re.sub(r"[^A-Za-z0-9]+", "_", case.id),
                with_pipeline_register(case.native, case.family, pipelined_register(case)).text(), "design.txt"))
        stages = pipelined_stages(out)
        if stages and case.resets is not None and set(stages) <= set(PIPELINED_RESETS):
            extras = [stages.get(net, 0) for net in PIPELINED_RESETS]
            return self.once(("resets", case.family, tuple(extras)), lambda: self.compile_reference(
                case, "resets_%s_%s" % (case.family, "_".join(map(str, extras))), case.resets(extras), None))
        return os.path.join(plain["folder"], "out.blif")

    def compile_reference(self, case, name, design, file_name):
        """The BLIF of the plain compile of a design (a path, or a text
        written to file_name) beside the memory files of the case, or None
        when it fails."""
        folder = os.path.join(self.work, "designs", name)
        # compile_plain's compile runs in folder/aux, whose db/ it reads.
        os.makedirs(os.path.join(folder, "aux", "db"), exist_ok=True)
        for f, data in case.files.items():
            open(os.path.join(folder, "aux", "db", f), "wb").write(data)
        if file_name is not None:
            open(os.path.join(folder, file_name), "w").write(design)
            design = os.path.join(folder, file_name)
        rc, _ = compile_plain(self.fit, case.family, design, folder)
        return os.path.join(folder, "out.blif") if rc == 0 else None

    def refusal(self, case, out, plain):
        """A refusal is the reader's, naming a line the case changed, for a
        reason README gives for that shape (a settings line, for a reason
        README gives for that setting and atom); any other, of a case the
        reader took, is a failure."""
        if plain is not None and plain["rc"] == 0:
            return "refused after physical synthesis", nn.last_error(out)
        read, line = self.read_refusal(case, out)
        if not read:
            return "refused after read", nn.last_error(out)
        settings = SETTINGS_REFUSAL.search(out)
        if settings:
            if case.settings is None or settings_rule(case, int(settings.group(1)), self.readme[2]) is None:
                return "settings refused", nn.last_error(out)
            return "refused at read", nn.last_error(out)
        if line is not None and line not in self.named_lines(case):
            return "refusal names another line", "line %d: %s" % (line, nn.last_error(out))
        m = READ_REFUSAL.search(out)
        message = out[m.end():].split("\n")[0]
        # A pin's name BLIF cannot write is refused before the compile, naming the file alone.
        if line is None and case.kind == "pin" and "pin name" in self.readme[1]:
            if re.search(README_RULES["pin name"][1], message):
                return "refused at read", nn.last_error(out)
        rules = self.readme_rules(case)
        if not any(re.search(README_RULES[r][1], message) for r in rules if r in README_RULES) and \
                block_reason(case, message, self.readme[2]) is None:
            return "refused, README reads it", nn.last_error(out)
        return "refused at read", nn.last_error(out)

    def readme_rules(self, case):
        """readme_refuses of the case, worked out once."""
        return self.once(("readme", case.id), lambda: readme_refuses(case, *self.readme))

    def plain_oracles(self, case, folder):
        """The plain compile wrote each changed term as the case has it, and
        against the unchanged design's plain compile: a flipped inversion the
        atom reads changed the function, a change of nothing else it reads
        (a constraint, a global setting, a delay chain, the probe) did not."""
        lost = lost_term(case, os.path.join(folder, "out.txt")) if case.terms else None
        if lost:
            return "term not kept", lost
        if case.function is None:
            return "passed", ""
        base = case.source or self.base(case)
        if base is None:
            return "undecided", "the unchanged design %s does not compile plain" % case.design
        verdict, text = self.prove(case, base, os.path.join(folder, "out.blif"), folder)
        if case.function == "differs" and verdict == "equivalent":
            return "inversion not read", "the plain compile is equivalent to the unchanged design's"
        if case.function == "same" and verdict == "refuted":
            return "function changed", nn.last_error(text)
        if verdict == "undecided":
            return "undecided", nn.last_error(text)
        return "passed", ""

    def base(self, case):
        """The BLIF of the unchanged design's plain compile, None when it fails."""
        def compute():
            folder = os.path.join(self.work, "designs", "base_%s_%s" % (case.family, case.design))
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, "design.txt"), "w").write(self.designs[(case.family, case.design)])
            rc, _ = compile_plain(self.fit, case.family, os.path.join(folder, "design.txt"), folder)
            return os.path.join(folder, "out.blif") if rc == 0 else None
        return self.once(("base", case.family, case.design), compute)

    def written_netlist(self, case, folder):
        """None when the native netlist the run wrote reads again into the
        netlist it wrote as BLIF, else (failure, detail)."""
        rc, text, again = self.read_again(case, folder)
        if rc != 0:
            return ("written netlist refused" if rc == 1 else "exit 2"), nn.last_error(text)
        blif = os.path.join(folder, "out.blif")
        verdict, text = self.once(("proved", digest(blif), digest(again)),
                                  lambda: self.prove(case, blif, again, folder))
        if verdict == "equivalent":
            return None
        return ("written netlist differs" if verdict == "refuted" else verdict), nn.last_error(text)

    def read_again(self, case, folder):
        """morv-fit's exit, its text and the BLIF it wrote, on the netlist a
        run wrote (with the memory-initialisation files it names, which a
        RAM made from logic reads); the placer at its fast effort, as only
        what was read counts there."""
        files = sorted(f for f in os.listdir(os.path.join(folder, "db")) if f.endswith(".mif")) \
            if os.path.isdir(os.path.join(folder, "db")) else []
        key = "%s_%s" % (case.family, hashlib.sha1("".join(
            digest(os.path.join(folder, p)) for p in ["out.txt"] + ["db/" + f for f in files]).encode()).hexdigest())

        def compute():
            where = os.path.join(self.work, "again", key)
            os.makedirs(os.path.join(where, "db"), exist_ok=True)
            shutil.copy(os.path.join(folder, "out.txt"), os.path.join(where, "in.txt"))
            for f in files:
                shutil.copy(os.path.join(folder, "db", f), os.path.join(where, "db", f))
            rc, text = nn.run([self.fit, "-q", "--family", case.family, "--effort", "fast", "--aux-dir", ".",
                               "-o", "out.blif", "in.txt"], where)
            for f in os.listdir(where):
                if os.path.isdir(os.path.join(where, f)):
                    shutil.rmtree(os.path.join(where, f))
                elif f != "out.blif":
                    os.remove(os.path.join(where, f))
            return rc, text, os.path.join(where, "out.blif")
        return self.once(("again", key), compute)

    def run_case(self, case, runs):
        folder = os.path.join(self.work, "cases", re.sub(r"[^A-Za-z0-9_.-]+", "_", case.id))
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, "case.txt"), "w").write(case.input_text())
        case.probed = case.written_input().probes() if case.text is None else None
        if case.settings:
            open(os.path.join(folder, "settings.txt"), "w").write(case.settings)
        registers = [n for n, info in case.native.nodes.items()
                     if nn.kind_of(case.family, info["type"], info["family"]) == "register"]
        open(os.path.join(folder, "demux.txt"), "w").write("".join("demux %d\n" % n for n in registers))
        runs = runs_of(case, runs)
        if any(label == "PIPELINE()" for label, _ in runs):
            node = pipelined_register(case)
            open(os.path.join(folder, "pipeline.txt"), "w").write(
                "instance_option=%s 668 1\n" % case.native.nodes[node]["name"] if node is not None else "")
        results = {}
        plain = self.one_run(case, "plain", runs[0][1], os.path.join(folder, "plain"))
        results["plain"] = (self.verdict(case, "plain", plain, None), plain)
        read_refused = results["plain"][0][0] == "refused at read"
        for label, args in runs[1:]:
            if read_refused and "-O" in results:
                # The reader runs before any flow point: a case refused
                # plain and with -O is refused the same by every run.
                results[label] = (results["-O"][0], results["-O"][1])
                continue
            r = self.one_run(case, label, args, os.path.join(folder, re.sub(r"[^A-Za-z0-9]+", "_", label)))
            results[label] = (self.verdict(case, label, r, plain), r)
        for _, r in results.values():
            r.pop("written", None)  # the runs' netlists parsed, needed no more
        if not self.keep and all(v[0] not in FAILURES for (v, _) in results.values()):
            shutil.rmtree(folder, ignore_errors=True)
        with self.lock:
            self.done += 1
        return case, results


# ---------------------------------------------------------------- report

def reproduce(case, r, root):
    cmd = [os.path.relpath(c, root) if c.startswith(root) else c for c in r["cmd"]]
    return "(cd %s && %s)" % (r["folder"], " ".join("'%s'" % c if any(x in c for x in " |()") else c for c in cmd))


def table(results, families):
    """Prints a row per family and run; answers the runs and the failing runs."""
    columns = ["cases", "passed", "refused at read"] + list(FAILURES)
    short = ["cases", "passed", "read"] + list(FAILURES.values())
    print("%-9s %-32s " % ("family", "run") + " ".join("%7s" % s for s in short))
    total = collections.Counter()
    for family in families:
        rows = collections.OrderedDict()
        for case, res in results:
            if case.family != family:
                continue
            for label, ((outcome, _), _) in res.items():
                row = rows.setdefault(label, collections.Counter())
                row["cases"] += 1
                row[outcome] += 1
        for label, row in rows.items():
            total.update(row)
            print("%-9s %-32s " % (family, label) + " ".join("%7d" % row[c] for c in columns))
    print("%-9s %-32s " % ("all", "") + " ".join("%7d" % total[c] for c in columns))
    return total["cases"], sum(total[c] for c in FAILURES)


def findings(results, root, path):
    """Every failing group: family, kind, port, variant, run, the first
    command line that shows it and what it shows."""
    groups = collections.OrderedDict()
    for case, res in results:
        for label, ((outcome, detail), r) in res.items():
            if outcome in FAILURES:
                key = (case.family, case.kind, case.port, case.variant, label, outcome)
                groups.setdefault(key, (case, detail, r))
    lines = ["# Conformance matrix findings", "",
             "| family | kind | port | state / bit / constraint | run | symptom | reproduce |", "|---|---|---|---|---|---|---|"]
    for (family, kind, port, variant, label, outcome), (case, detail, r) in groups.items():
        port_text = "%d %s" % (port, PORT_NAMES.get(port, "in")) if port is not None else "-"
        lines.append("| %s | %s | %s | %s | `%s` | %s: %s | `%s` |" % (
            family, kind, port_text, variant, label, outcome, detail.replace("|", "\\|"),
            reproduce(case, r, root).replace("|", "\\|")))
    if path:
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(path + ".tmp", path)
    return groups


# The slice CI runs: the terms and constraints that have found faults, on
# every family, through the plain compile, -O and retiming; among them a
# register's (UVO: a LUT's) inverted data input left on the LUT that drives
# it, which retiming's power-up choice and the reader's and the writer's
# inversion bit meet, a carry-in inverted between two cells of a chain,
# every property bit on a register's data input, a probed LUT input the
# MRL input remapping must leave where it is, and a RAM clear left open with
# its delay-chain bits beside the clear that carries the shift counter.
# Besides, on BRK, a case for each check and each kind of user constraint:
# a probe through every algorithm of the slice, dont_touch on a register, a
# register on the falling edge of a clock whose other registers are on the
# rising one (also on UVO) and the design with both edges locked through
# retiming, logic-to-RAM mapping over a netlist naming memory files, a
# lock both in the netlist and in the settings, a property bit README's
# table refuses, a change on a block README reads, one it refuses for a
# data input the block does not read and one for a DSP output block read
# from a pin, an inverted data input a DSP output block's mode reads (which
# it must take), a probe whose plain compile must equal the unchanged one,
# and resets that asynchronous pipelining (under -O) pipelines on both
# clock edges, its new registers on their synchroniser's edge. The locked
# atoms of the slice's lock and region cases that runs remove must pass
# their locks on or have them given up: among them the counter's c0, which
# the sweeper removes into its two readers, locked alone and locked with
# the other LUTs of its LAB, and tseng's n_n4259 locked alone, whose one
# reader lies outside its rectangle when resynthesis after placement
# removes it; and each run's warnings and the atoms that carry rectangles
# must follow the lock rule: among them the datapath's registers, made
# into new ones outside their rectangles by retiming, with each lock then
# carried or named, and pushed across LUTs locked to overlapping
# rectangles, carrying where they meet. A DSP output block in mode 3 with
# its datac driven by a multiplier must be refused, as the mode does not
# read it.
CI_CASES = [r"/register/18 d/(GND|absent|every property, GND)$",
            r"/register/18 d/inversion flipped, driven by a combinational cell$",
            r"/logic cell/12 datab/inversion flipped, driven by a logic cell$", r"/register/6 clk/open$",
            r"/register/1 aload/driven$",
            r"/(combinational cell|logic cell)/2 cin/(driven|inversion flipped, driven by a (combinational|logic) cell)$",
            r"/combinational cell/15 datae/VCC$", r"/logic cell/12 datab/inversion$",
            r"/counter r7/(must_keep|nested)$", r"^MRL/combinational cell/14 datad/signal probe$",
            r"^OBRAN/RAM block/36 clr0/delay chain, open$", r"/(register|logic cell)/7 ena/GND$",
            r"/shapes/sload VCC, sdata driven inverted$",
            r"^BRK/shapes/probe on n7's input from c7$", r"^BRK/register/counter r7/dont_touch$",
            r"^(BRK|UVO)/(register|logic cell)/6 clk/inversion flipped, driven by a pin$",
            r"^BRK/regions/two_edge_datapath/nested, 3 rectangles over all LABs$", r"^BRK/memory files/",
            r"^BRK/register/.*/locked twice$", r"^BRK/register/18 d/(active low|signal probe)$",
            r"^BRK/RAM block/(97 portbwe/driven|36 clr0/signal probe)$",
            r"^BRK/DSP output block/(13 datac/(driven|driven by a multiplier)|11 dataa/inversion)$",
            r"^BRK/shapes/resets pipelined on both edges$", r"^BRK/combinational cell/counter c0/locked$",
            r"^BRK/regions/counter/c0 sharing its LAB$", r"^BRK/regions/tseng/n_n4259 locked alone$",
            r"^BRK/regions/two_edge_datapath/overlapping, 3 rectangles over 3 LABs$"]
CI_RUNS = r"^(plain|-O|RTM\(\)\||\|RTM\(\)|RAM_MAP\(\)\|)$"
# The slice's cases that get other runs than CI_RUNS: the atom that
# resynthesis after placement removes, whose one reader then lies outside
# its rectangle, the plain compile and that run alone (the design is large);
# the counter's c0 sharing its LAB also on the second engine, whose
# retiming leaves c0's logic in both its readers, not locked there; the
# datapath's registers under overlapping rectangles through early
# retiming alone, which pushes them across LUTs locked to the next
# rectangle, so that they carry where the two meet.
CI_CASE_RUNS = [(r"^BRK/regions/tseng/", r"^\|RESYN\(\)$"),
                (r"^BRK/regions/two_edge_datapath/overlapping", r"^RTM\(\)\|$"),
                (r"^BRK/regions/counter/c0 sharing",
                 CI_RUNS[:-2] + r"|RTM\(\)\| second engine|\|RTM\(\) second engine)$")]


def ci_slice(cid):
    return any(re.search(pattern, cid) for pattern in CI_CASES)


def ci_runs(cid):
    return next((runs for pattern, runs in CI_CASE_RUNS if re.search(pattern, cid)), CI_RUNS)


# ---------------------------------------------------------------- sweep

# Lock files drawn around the plain placement (seed 1) of bench designs,
# compiled through every retiming and -O, each run's locks and warnings
# judged by the rule as the matrix judges its cases (check_constraints).
SWEEP_FAMILIES = ("BRK", "MRL", "KESTLIN", "RZK")
SWEEP_DESIGNS = [os.path.join("bench", "mcnc_k4", name + ".blif") for name in ("tseng", "frisc", "s38417")]
# A chain of 20 overlapping rectangles of two LABs, turning every 5 LABs,
# and every atom locked to the LAB it is in.
SWEEP_LOCKS = [("chain20", lambda atoms: lr.chain_regions(atoms, 20, 5)),
               ("own", lambda atoms: lr.own_regions(atoms, len(atoms), 1))]
SWEEP_RUNS = r"^(plain|-O|RTM\(\)\||\|RTM\(\)|RTM\(\)\| second engine|\|RTM\(\) second engine|RTM\(SKEW_RTM=1\)\|)$"


def sweep_cases(root, fit, families, work, wanted):
    """A case per family, design and lock file: the design's BLIF read,
    its atoms locked around the placement of its plain compile."""
    for family in families:
        for design in SWEEP_DESIGNS:
            name = os.path.splitext(os.path.basename(design))[0]
            todo = [(shape, draw) for shape, draw in SWEEP_LOCKS if wanted("%s/%s/%s" % (family, name, shape))]
            if not todo:
                continue
            source, text, places, placed = placed_design(fit, family, root, design, work)
            atoms = lr.atoms_of_native(placed)
            for shape, draw in todo:
                locks = draw(atoms)
                yield Case("%s/%s/%s" % (family, name, shape), family, "sweep", None, shape, name, nn.Native(placed),
                           None, lr.settings_lines(locks), locks, source=source, text=text, places=places)


def sweep_case(matrix, case, runs):
    """(case, [(run, (verdict, detail))]): each run compiled in turn, the
    plain one first, and judged by the lock rule alone."""
    folder = os.path.join(matrix.work, "cases", re.sub(r"[^A-Za-z0-9_.-]+", "_", case.id))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "case.txt"), "w").write(case.input_text())
    open(os.path.join(folder, "settings.txt"), "w").write(case.settings)
    rows, plain = [], None
    for label, args in runs:
        r = matrix.one_run(case, label, args, os.path.join(folder, re.sub(r"[^A-Za-z0-9]+", "_", label)))
        if r["rc"] != 0:
            rows.append((label, ("exit %s" % r["rc"], nn.last_error(r["out"]))))
            continue
        written = Written(open(os.path.join(r["folder"], "out.txt")).read())
        plain = written if label == "plain" else plain
        placed = plain if re.match(r"^\|[^|]*$", label) else None
        rows.append((label, check_constraints(case, written, r["out"], placed, bool(REBUILDS.search(label))) or
                     ("passed", "")))
    if not matrix.keep and all(v[0] == "passed" for _, v in rows):
        shutil.rmtree(folder, ignore_errors=True)
    return case, rows


def sweep(root, fit, args, work):
    """The sweep's table (family, design, lock file, run, verdict); 1 on any
    failure."""
    families = [f for f in args.family or SWEEP_FAMILIES]

    def wanted(cid):
        return not args.only or re.search(args.only, cid)
    cases = list(sweep_cases(root, fit, families, work, wanted))
    matrix = Matrix(fit, None, work, args.keep, {}, None)
    runs = {f: [r for r in family_runs(f) if re.search(SWEEP_RUNS, r[0]) and
                (r[0] == "plain" or not args.runs or re.search(args.runs, r[0]))] for f in families}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = sorted((f.result() for f in [pool.submit(sweep_case, matrix, c, runs[c.family]) for c in cases]),
                         key=lambda x: x[0].id)
    print("%-8s %-8s %-8s %-24s %s" % ("family", "design", "locks", "run", "verdict"))
    failed = 0
    for case, rows in results:
        for label, (outcome, detail) in rows:
            failed += outcome != "passed"
            print("%-8s %-8s %-8s %-24s %s" % (case.family, case.design, case.variant, label,
                                                outcome + (": " + detail if detail else "")))
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    print("%d cases, %d runs, %d failing; %.0f CPU seconds (user and system) in the compiles" % (
        len(results), sum(len(rows) for _, rows in results), failed, used.ru_utime + used.ru_stime))
    return 1 if failed else 0


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(root, "build", "release"), help="build folder with morv-fit")
    ap.add_argument("--jobs", type=int, default=3, help="cases compiled at once (default 3)")
    ap.add_argument("--family", action="append", choices=sorted(nn.FAMILIES), help="only these families")
    ap.add_argument("--only", help="only the cases whose id (FAMILY/kind/port name/variant) matches")
    ap.add_argument("--runs", help="only the runs whose label matches (plain always runs)")
    ap.add_argument("--slice", choices=["ci"], help="the slice CI runs")
    ap.add_argument("--work", help="scratch folder (default: a new temporary one, removed at the end)")
    ap.add_argument("--keep", action="store_true", help="keep every case's folder, not only the failing ones")
    ap.add_argument("--findings", help="write the failing groups to this file as a Markdown table")
    ap.add_argument("--list", action="store_true", help="list the cases and their runs without compiling them")
    ap.add_argument("--sweep", action="store_true", help="instead, the lock rule over lock files drawn around the "
                    "placements of tseng, frisc and s38417 on BRK, MRL, KESTLIN and RZK (--only matches "
                    "FAMILY/design/locks)")
    args = ap.parse_args()
    fit = os.path.abspath(os.path.join(args.build, "morv-fit"))
    cosim = os.path.abspath(os.path.join(args.build, "morv-cosim"))
    cosim = cosim if os.access(cosim, os.X_OK) else None
    if not os.access(fit, os.X_OK):
        sys.exit("conformance-matrix: %s is not built" % fit)
    if shutil.which("berkeley-abc") is None:
        sys.exit("conformance-matrix: berkeley-abc is not installed")
    nn.use_abc_clock(args.build)
    families = args.family or list(nn.FAMILIES)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="conformance-matrix.")
    os.makedirs(work, exist_ok=True)
    for own in ("cases", "designs", "placement", "again"):  # what an earlier run left
        shutil.rmtree(os.path.join(work, own), ignore_errors=True)
    try:
        if args.sweep:
            return sweep(root, fit, args, work)
        designs, problems = make_designs(root, fit, families, work)

        def wanted(cid):
            return (not args.only or re.search(args.only, cid)) and (args.slice != "ci" or ci_slice(cid))
        cases = []
        for family in families:
            cases += list(term_cases(family, designs[family], wanted))
            cases += [c for c in several_cases(family, designs[family]) if wanted(c.id)]
            cases += shape_cases(root, fit, family, designs[family], work, wanted)
            cases += list(constraint_cases(fit, family, designs[family],
                                           lambda: sbox_rom(root, fit, family, work), work, wanted))
            cases += [c for c in [memory_files_case(root, fit, family, work, wanted, problems)] if c]
        for p in problems:
            print("conformance-matrix: " + p)
        all_runs = {f: family_runs(f) for f in families}

        def case_runs(c):
            only = ci_runs(c.id) if args.slice == "ci" else args.runs
            return [r for r in all_runs[c.family] if r[0] == "plain" or not only or re.search(only, r[0])]
        if args.list:
            for c in cases:
                print("%s (%s; %d runs)" % (c.id, c.design, len(runs_of(c, case_runs(c)))))
            print("%d cases, %d runs" % (len(cases), sum(len(runs_of(c, case_runs(c))) for c in cases)))
            return 0
        print("conformance-matrix: %d cases on %s" % (len(cases), " ".join(families)), flush=True)
        texts = {(f, name): native.text() for f in families for name, native in designs[f]}
        texts.update({(c.family, c.design): c.input_text() for c in cases if c.kind == "regions"})
        matrix = Matrix(fit, cosim, work, args.keep, texts, readme_table(root))
        results = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = [pool.submit(matrix.run_case, c, case_runs(c)) for c in cases]
            for future in concurrent.futures.as_completed(futures):
                case, res = future.result()
                results.append((case, res))
                for label, ((outcome, detail), r) in res.items():
                    if outcome in FAILURES:
                        print("  %s %s: %s (%s)" % (case.id, label, outcome, detail), flush=True)
                if len(results) % 250 == 0:
                    print("conformance-matrix: %d of %d cases" % (len(results), len(cases)), flush=True)
                    if args.findings:
                        findings(sorted(results, key=lambda x: x[0].id), root, args.findings)
        results.sort(key=lambda x: x[0].id)
        runs, failures = table(results, families)
        groups = findings(results, root, args.findings)
        used = resource.getrusage(resource.RUSAGE_CHILDREN)
        print("%d cases, %d runs, %d failing in %d groups; %.0f CPU seconds (user and system) in the compiles and "
              "checks" % (len(results), runs, failures, len(groups), used.ru_utime + used.ru_stime))
        return 1 if failures or problems else 0
    finally:
        if not args.work and not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
