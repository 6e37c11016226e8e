#!/usr/bin/env python3
"""The conformance matrix of the native form: every point of what the
reader may be handed, through every algorithm.

For every family, every atom kind, every input port of that kind, every
term state (driven, tied to GND, tied to VCC, open, absent) and every bit
of the property word (each alone, and the inversion with each state), one
term of a small design of the family is changed; and every atom kind is
given each user constraint (must_keep, dont_touch, a locked region of its
own, nested and overlapping regions built from the plain placement). Each
case is compiled plain, with -O and with each algorithm alone at each flow
point it runs at in the family. What a user sees is checked:

  - exit 0, or a refusal at read naming a line the change touched or the
    changed atom's line (exit 1); never exit 2 or a signal;
  - each output proved against the plain compile of the same case by ABC
    (cec; dsec, then dsec -r; morv-cosim where ABC cannot decide);
  - every kept atom (must_keep, dont_touch) present by name;
  - every user-locked atom inside its own rectangle, carrying that region;
  - a case the plain compile fits is not refused after physical synthesis;
  - no warning said twice;
  - each netlist a run writes (--native) reads again.

The designs are the plain --native output of designs/counter.blif and the
bundled designs/*.txt of each family; a kind no bundled design of a family
holds gets a small one made from another family's (a RAM block, a DSP
block) or from the counter (a clock buffer on its clock).

Usage: scripts/conformance-matrix.py [--build DIR] [--jobs J] [--family F ...]
           [--only REGEX] [--slice ci] [--work DIR] [--keep] [--findings FILE]
"""

import argparse
import collections
import concurrent.futures
import hashlib
import os
import re
import resource
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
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
INVERSION = 0x4
PROPERTY_BITS = [("no property bit", 0, -1), ("inversion", INVERSION, -1), ("active low", 0x8, -1),
                 ("global 1", 0x10, -1), ("global 2", 0x20, -1), ("global 4", 0x40, -1),
                 ("global 8", 0x80, -1), ("global -16", 0x100, -1), ("delay chain", 0x200, -1),
                 ("delay chain use", 0x4000000, 3), ("user delay chain", 0x8000000, -1),
                 ("signal probe", 0x10000000, -1), ("bit 29", 0x20000000, -1), ("bit 30", 0x40000000, -1),
                 ("bit 31", 0x80000000, -1)]
PROPERTY_MASK = 0xffffffff & ~3 & ~nn.INDEX_MASK
STATES = ["driven", "GND", "VCC", "open", "absent"]
CONSTRAINTS = ["must_keep", "dont_touch", "locked", "nested", "overlapping"]


def family_runs(family):
    """(label, morv-fit arguments) of each run a case gets in the family:
    plain, -O, and each algorithm alone at each flow point the family's
    lists run it at (and BDD_SYN, RWR and MANUAL's demux early)."""
    ts = lambda s: ["--test-string", s]  # noqa: E731
    runs = [("plain", []), ("-O", ["-O"]), ("RTM()|", ts("RTM()|")), ("RESYN()|", ts("RESYN()|")),
            ("BDD_SYN()|", ts("BDD_SYN()|")), ("RWR()|", ts("RWR()|"))]
    late = family not in ("MRL", "UVO")
    if late:
        runs += [("|RTM()", ts("|RTM()")), ("|RESYN()", ts("|RESYN()")), ("|REP()", ts("|REP()"))]
    if family in ("BRK", "TEV", "KESTLIN", "RZK", "OBRAN"):
        runs.append(("|RESPLIT()", ts("|RESPLIT()")))
    if family != "UVO":
        runs += [("PIPE_ASYNC()|", ts("PIPE_ASYNC()|")), ("|PIPE_ASYNC()", ts("|PIPE_ASYNC()")),
                 ("MANUAL demux", ["--set", "fsyn_read_manual_ops_file=on"] + ts("MANUAL(FILE={demux})|"))]
    if family == "MRL":
        runs += [("LIR()|", ts("LIR()|")), ("INV_PUSH()|", ts("INV_PUSH()|"))]
    if family == "UVO":
        runs += [("RTM(NP=2:SRT=0.15:NI=8:HCI=4)|", ts("RTM(NP=2:SRT=0.15:NI=8:HCI=4)|")),
                 ("RTM(NP=3:SRT=0.05:NI=8:HCI=2)|", ts("RTM(NP=3:SRT=0.05:NI=8:HCI=2)|")),
                 ("|RTM()|", ts("|RTM()|"))]
    return runs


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


def with_clock_buffer(text, family):
    """The counter's clock through a clock buffer."""
    native = nn.Native(text)
    clock = None
    for key, k in native.fanouts.items():
        sinks = native.rows[k][0].split()[4:]
        if any(6 in native.term(*map(int, s.split("."))).usages for s in sinks):
            clock = key
    if clock is None:
        return None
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
        out = os.path.join(folder, "counter_%s.txt" % family)
        rc, log = nn.run([fit, "-q", "--family", family, os.path.join(root, "designs", "counter.blif"),
                          "--aux-dir", os.path.join(folder, "aux_" + family), "--native", out], folder)
        if rc != 0:
            sys.exit("conformance-matrix: the counter does not compile on %s:\n%s" % (family, log))
        counter = open(out).read()
        optimised = os.path.join(folder, "counter_O_%s.txt" % family)
        rc, log = nn.run([fit, "-q", "-O", "--family", family, os.path.join(root, "designs", "counter.blif"),
                          "--aux-dir", os.path.join(folder, "aux_O_" + family), "--native", optimised], folder)
        if rc != 0:
            sys.exit("conformance-matrix: the counter does not compile with -O on %s:\n%s" % (family, log))
        candidates = [("counter", counter), ("counter_O", open(optimised).read())] + bundled[family]
        kinds = {nn.kind_of(family, n["type"], n["family"]) for _, t in candidates
                 for n in nn.Native(t).nodes.values()}
        made = []
        if "multiplier" not in kinds:
            source = "ZEPLA" if family in nn.FOUR_INPUT else "BRK"
            made.append(("dsp_mac_from_%s" % source.lower(),
                         translate(dict(bundled[source])["dsp_mac_" + source.lower()], source, family)))
        if "RAM block" not in kinds:
            made.append(("ram_outreg_from_obran", translate(dict(bundled["OBRAN"])["ram_outreg_obran"], "OBRAN",
                                                            family)))
        made.append(("counter_clock_buffer", with_clock_buffer(counter, family)))
        for name, text in made:
            path = os.path.join(folder, "%s_%s.txt" % (name, family))
            open(path, "w").write(text)
            rc, log = nn.run([fit, "-q", "--family", family, path, "--aux-dir",
                              os.path.join(folder, "aux_%s_%s" % (name, family)), "-o", path + ".blif"], folder)
            if rc == 0:
                candidates.append((name, text))
            else:
                problems.append("%s: the made design %s does not compile plain (%s)" % (family, name,
                                                                                       nn.last_error(log)))
        designs[family] = sorted(((name, nn.Native(text)) for name, text in candidates),
                                 key=lambda d: len(d[1].nodes))
    return designs, problems


# ---------------------------------------------------------------- cases

class Case:
    def __init__(self, cid, family, kind, port, variant, design, native, atom, settings=None, locks=(),
                 keeps=()):
        self.id, self.family, self.kind, self.port, self.variant = cid, family, kind, port, variant
        self.design, self.native, self.atom = design, native, atom
        self.settings, self.locks, self.keeps = settings, locks, keeps


def atoms_of(native, family, kind):
    return [n for n, info in native.nodes.items() if nn.kind_of(family, info["type"], info["family"]) == kind]


def driver_for(native, family, port):
    """The output a term newly driven as port reads: the design's clock for
    a clock port, an input pin that clocks nothing for any other."""
    pins, clocks = [], []
    for (node, slot), k in native.fanouts.items():
        sinks = native.rows[k][0].split()[4:]
        feeds_clock = any(set(native.term(*map(int, s.split("."))).usages) & nn.CLOCK_PORTS for s in sinks)
        if feeds_clock:
            clocks.append((node, slot))
        info = native.nodes[node]
        if nn.kind_of(family, info["type"], info["family"]) == "pin" and not feeds_clock:
            pins.append((node, slot))
    if port in nn.CLOCK_PORTS and clocks:
        return clocks[0]
    return (pins or clocks or [None])[0]


def variant_changes():
    """(name, state or None for the term's own, property bits or None for
    the term's own, or'ed into them, delay-chain index) of each variant."""
    changes = [(state, state, None, False, None) for state in STATES]
    changes += [(name, None, bits, False, dc) for name, bits, dc in PROPERTY_BITS]
    changes += [("inversion, " + state, state, INVERSION, True, None) for state in STATES[:4]]
    return changes


def term_variant(native, family, node, port, change):
    """The native netlist with the node's term of that port changed as the
    change says, or None when it does not apply."""
    name, state, bits, add, dc = change
    fixed, _ = nn.kind_ports(family, nn.kind_of(family, native.nodes[node]["type"], native.nodes[node]["family"]))
    edited = native.copy()
    slot = edited.find_term(node, port)
    if state == "absent":
        if slot is None:
            return None
        edited.remove_term(node, slot)
        return edited
    new = slot is None
    if new:
        slot = edited.add_term(node, port, fixed, nn.STATE_BITS["open"])
    term = edited.term(node, slot)
    if state is None:
        state = "driven" if new else [s for s, v in nn.STATE_BITS.items() if v == term.prop & 3][0]
    source = driver_for(native, family, port)
    if state == "driven" and (term.prop & 3) != 1 and source is None:
        return None
    own = term.prop & PROPERTY_MASK
    bits = own if bits is None else (own | bits if add else bits)
    term.prop = (term.prop & (3 | nn.INDEX_MASK)) | bits
    term.dc = term.dc if dc is None else dc
    edited.write_term(node, term)
    edited.set_state(node, slot, state, source)
    return edited


def term_cases(family, designs):
    """Every state and bit on every port of every kind the family's designs
    hold. The variants of a port take turns among the atoms that have a
    term of it (or, where none has, among every atom of the kind), so
    that a fault of some atoms of a kind and not others shows."""
    for kind in nn.KIND_TYPES[family]:
        holding = [(name, native) for name, native in designs if atoms_of(native, family, kind)]
        if not holding:
            continue
        fixed, other = nn.kind_ports(family, kind)
        for port in fixed + other:
            atoms = [(name, native, node) for name, native in holding for node in atoms_of(native, family, kind)]
            with_port = [a for a in atoms if a[1].find_term(a[2], port) is not None]
            atoms = with_port or atoms
            for k, change in enumerate(variant_changes()):
                name, native, node = atoms[k % len(atoms)]
                edited = term_variant(native, family, node, port, change)
                if edited is None or edited.text() == native.text():
                    continue
                cid = "%s/%s/%d %s/%s" % (family, kind, port, PORT_NAMES.get(port, "in"), change[0])
                yield Case(cid, family, kind, port, change[0], name, edited, node)


PLACEMENTS = {}


def plain_placement(fit, family, name, native, work):
    """node name -> (x, y) of the plain compile's placement."""
    if (family, name) not in PLACEMENTS:
        PLACEMENTS[(family, name)] = compile_placement(fit, family, name, native, work)
    return PLACEMENTS[(family, name)]


def compile_placement(fit, family, name, native, work):
    folder = os.path.join(work, "placement", "%s_%s" % (family, name))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "design.txt"), "w").write(native.text())
    rc, log = nn.run([fit, "-q", "--family", family, "design.txt", "--native", "placed.txt", "-o", "placed.blif"],
                     folder)
    if rc != 0:
        return {}
    placed = nn.Native(open(os.path.join(folder, "placed.txt")).read())
    return {info["name"]: info["loc"] for info in placed.nodes.values() if info["name"] and info["loc"]}


def box(*points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys))


def constraint_cases(fit, family, designs, work):
    """Each user constraint on an atom of every kind."""
    for kind in nn.KIND_TYPES[family]:
        for name, native in designs:
            # Every atom of the counter, the first of the kind elsewhere.
            atoms = atoms_of(native, family, kind)
            for node in atoms if name == "counter" else atoms[:1]:
                yield from atom_constraint_cases(fit, family, kind, name, native, node, work)


def atom_constraint_cases(fit, family, kind, name, native, node, work):
    """Each user constraint on the node."""
    atom = native.nodes[node]["name"]
    places = plain_placement(fit, family, name, native, work)
    here = places.get(atom)
    # The nearest logic atom elsewhere, for the second rectangle.
    logic = [native.nodes[n]["name"] for n in native.nodes
             if nn.kind_of(family, native.nodes[n]["type"], native.nodes[n]["family"]) in
             ("combinational cell", "register", "logic cell")]
    others = sorted((abs(places[o][0] - here[0]) + abs(places[o][1] - here[1]), o) for o in logic
                    if here and o != atom and o in places and places[o] != here)
    for constraint in CONSTRAINTS:
        locks = []
        if constraint in ("must_keep", "dont_touch"):
            settings = "%s=%s\n" % (constraint, atom)
        elif here is None:
            continue
        elif constraint == "locked":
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
        keeps = [atom] if constraint in ("must_keep", "dont_touch") else []
        cid = "%s/%s/%s %s/%s" % (family, kind, name, atom, constraint)
        yield Case(cid, family, kind, None, constraint, name, native, node, settings, locks, keeps)


# ---------------------------------------------------------------- running

READ_REFUSAL = re.compile(r"error: (?:\.\./)?case\.txt:(\d+): ")
SETTINGS_REFUSAL = re.compile(r"error: (?:\.\./)?settings\.txt:(\d+): ")
FAILURES = ["refuted", "exit 2", "kept atom missing", "locked atom outside", "refused after physical synthesis",
            "warning repeated", "refusal names another line", "written netlist refused", "undecided"]


def repeated_warning(out):
    warnings = collections.Counter(l.strip() for l in out.splitlines() if "warning" in l.lower())
    twice = [w for w, n in warnings.items() if n > 1]
    return twice[0] if twice else None


def check_constraints(case, folder):
    """The first kept atom missing or locked atom outside its rectangle, or None."""
    path = os.path.join(folder, "out.txt")
    if not (case.keeps or case.locks) or not os.path.exists(path):
        return None
    placed = nn.Native(open(path).read())
    by_name = {info["name"]: info for info in placed.nodes.values() if info["name"]}
    for atom in case.keeps:
        if atom not in by_name:
            return "kept atom missing", "no atom %s in the output" % atom
    for atom, rect in case.locks:
        info = by_name.get(atom)
        if info is None:
            continue
        loc, asgn = info["loc"], info["asgn"]
        region = tuple(asgn[2:6]) if asgn else None
        inside = loc is not None and rect[0] <= loc[0] <= rect[2] and rect[1] <= loc[1] <= rect[3]
        if not inside or region != rect:
            return "locked atom outside", "%s at %s with region %s, locked to %s" % (atom, loc, region, rect)
    return None


class Matrix:
    def __init__(self, fit, cosim, work, keep):
        self.fit, self.cosim, self.work, self.keep = fit, cosim, work, keep
        self.lock = threading.Lock()
        # Many runs write the same netlist (an algorithm that finds nothing
        # to do writes the plain one): each text is read back once.
        self.reread = {}
        self.done = 0

    def command(self, case, run_args, folder):
        args = [a.replace("{demux}", os.path.join(folder, "..", "demux.txt")) for a in run_args]
        settings = ["--settings", "../settings.txt"] if case.settings else []
        return [self.fit, "-q", "--family", case.family] + settings + args + \
            ["--aux-dir", ".", "-o", "out.blif", "--native", "out.txt", "../case.txt"]

    def one_run(self, case, label, args, folder):
        os.makedirs(folder, exist_ok=True)
        cmd = self.command(case, args, folder)
        rc, out = nn.run(cmd, folder)
        return {"rc": rc, "out": out, "cmd": cmd, "folder": folder}

    def read_refusal(self, case, out):
        """The line a refusal at read names, or None for a compile's refusal."""
        m = READ_REFUSAL.search(out) or SETTINGS_REFUSAL.search(out)
        return int(m.group(1)) if m else None

    def named_lines(self, case):
        """The lines a refusal of the case may name: those the change
        touched, and the node lines of the changed atom and of the drivers
        whose fanout lists it changed."""
        atoms = {case.atom} | case.native.touched
        return set(case.native.changed_lines()) | {case.native.nodes[a]["line"] + 1 for a in atoms}

    def verdict(self, case, label, r, plain):
        """(outcome, detail) of one run."""
        rc, out = r["rc"], r["out"]
        if rc not in (0, 1):
            return "exit 2", "exit %s: %s" % (rc, nn.last_error(out))
        if rc == 1:
            if plain is not None and plain["rc"] == 0:
                return "refused after physical synthesis", nn.last_error(out)
            line = self.read_refusal(case, out)
            if line is None:
                return "refused", nn.last_error(out)
            if case.settings is None and line not in self.named_lines(case):
                return "refusal names another line", "line %d: %s" % (line, nn.last_error(out))
            return "refused at read", nn.last_error(out)
        twice = repeated_warning(out)
        if twice:
            return "warning repeated", twice
        wrong = check_constraints(case, r["folder"])
        if wrong:
            return wrong
        # What morv-fit writes it reads again.
        again, text = self.read_again(case, r["folder"])
        if again != 0:
            return "written netlist refused" if again == 1 else "exit 2", nn.last_error(text)
        if label == "plain" or plain is None or plain["rc"] != 0:
            return "passed", ""
        a, b = os.path.join(plain["folder"], "out.blif"), os.path.join(r["folder"], "out.blif")
        if open(a).read() == open(b).read():
            return "passed", ""
        verdict, text = nn.abc_verdict(a, b, r["folder"], self.cosim, case.family)
        if verdict in ("equivalent", "simulated"):
            return "passed", ""
        if verdict == "refuted" and "Fitter Reset Nets Pipelined" in out:
            return "undecided", "resets pipelined (latency added): " + nn.last_error(text)
        # An MRL latch is a logic cell that reads its own output, which
        # neither ABC nor the cycle simulator reads.
        verdict, text = nn.latch_verdict(verdict, text, case.native.text(), a, b, r["folder"])
        if verdict == "equivalent":
            return "passed", ""
        return verdict, nn.last_error(text)

    def read_again(self, case, folder):
        """morv-fit's exit and text on the netlist a run wrote; the placer
        at its fast effort, as only the reader's answer counts."""
        key = (case.family, hashlib.sha1(open(os.path.join(folder, "out.txt"), "rb").read()).hexdigest())
        with self.lock:
            if key in self.reread:
                return self.reread[key]
        answer = nn.run([self.fit, "-q", "--family", case.family, "--effort", "fast", "--aux-dir", "again",
                         "-o", "again/out.blif", "out.txt"], folder)
        with self.lock:
            self.reread[key] = answer
        return answer

    def run_case(self, case, runs):
        folder = os.path.join(self.work, "cases", re.sub(r"[^A-Za-z0-9_.-]+", "_", case.id))
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, "case.txt"), "w").write(case.native.text())
        if case.settings:
            open(os.path.join(folder, "settings.txt"), "w").write(case.settings)
        registers = [n for n, info in case.native.nodes.items()
                     if nn.kind_of(case.family, info["type"], info["family"]) == "register"]
        open(os.path.join(folder, "demux.txt"), "w").write("".join("demux %d\n" % n for n in registers))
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
    columns = ["cases", "passed", "refused at read", "refused"] + FAILURES
    short = ["cases", "passed", "read", "refused", "refuted", "exit2", "kept", "outside", "afterPS",
             "warn2", "line", "reread", "undec"]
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
    return sum(total[c] for c in FAILURES)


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
# every family, through the plain compile, -O and retiming.
CI_CASES = [r"/register/18 d/(inversion|GND|absent)$", r"/register/6 clk/open$", r"/register/1 aload/driven$",
            r"/(combinational cell|logic cell)/2 cin/driven$", r"/combinational cell/15 datae/VCC$",
            r"/logic cell/12 datab/inversion$", r"/counter r7/(must_keep|nested)$"]
CI_RUNS = r"^(plain|-O|RTM\(\)\||\|RTM\(\))$"


def ci_slice(case):
    return any(re.search(pattern, case.id) for pattern in CI_CASES)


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
    ap.add_argument("--list", action="store_true", help="list the cases without compiling them")
    args = ap.parse_args()
    fit = os.path.abspath(os.path.join(args.build, "morv-fit"))
    cosim = os.path.abspath(os.path.join(args.build, "morv-cosim"))
    cosim = cosim if os.access(cosim, os.X_OK) else None
    if not os.access(fit, os.X_OK):
        sys.exit("conformance-matrix: %s is not built" % fit)
    if shutil.which("berkeley-abc") is None:
        sys.exit("conformance-matrix: berkeley-abc is not installed")
    families = args.family or list(nn.FAMILIES)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="conformance-matrix.")
    os.makedirs(work, exist_ok=True)
    for own in ("cases", "designs", "placement"):  # what an earlier run left
        shutil.rmtree(os.path.join(work, own), ignore_errors=True)
    try:
        designs, problems = make_designs(root, fit, families, work)
        for p in problems:
            print("conformance-matrix: " + p)
        cases = []
        for family in families:
            cases += list(term_cases(family, designs[family]))
            cases += list(constraint_cases(fit, family, designs[family], work))
        if args.only:
            cases = [c for c in cases if re.search(args.only, c.id)]
        if args.slice == "ci":
            cases = [c for c in cases if ci_slice(c)]
        if args.list:
            for c in cases:
                print(c.id, "(%s)" % c.design)
            return 0
        print("conformance-matrix: %d cases on %s" % (len(cases), " ".join(families)), flush=True)
        matrix = Matrix(fit, cosim, work, args.keep)
        all_runs = {f: family_runs(f) for f in families}
        only_runs = CI_RUNS if args.slice == "ci" else args.runs
        if only_runs:
            all_runs = {f: [r for r in runs if r[0] == "plain" or re.search(only_runs, r[0])]
                        for f, runs in all_runs.items()}
        results = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = [pool.submit(matrix.run_case, c, all_runs[c.family]) for c in cases]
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
        failures = table(results, families)
        groups = findings(results, root, args.findings)
        used = resource.getrusage(resource.RUSAGE_CHILDREN)
        print("%d cases, %d failing runs in %d groups; %.0f CPU seconds in the compiles and checks" %
              (len(results), failures, len(groups), used.ru_utime + used.ru_stime))
        return 1 if failures or problems else 0
    finally:
        if not args.work and not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
