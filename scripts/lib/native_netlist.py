"""What the native-netlist scripts share: the families, running a command
with a time limit, ABC's verdict on two BLIF files, and a model of the
native text that edits one input term at a time.

The model keeps the text as lines and edits them in place, so that an
edited netlist differs from its design only where the edit is, and names
the lines an edit touched (a refusal must name one of them).
"""

import os
import re
import subprocess

FAMILIES = {"BRK": 6, "ZEPLA": 9, "TEV": 10, "MRL": 24, "KESTLIN": 34, "RZK": 41, "OBRAN": 42, "UVO": 47}

# Atom type of each kind per family (KESTLIN's netlists also hold RZK logic
# cells and RAM blocks, whose types are the same).
KIND_TYPES = {
    "BRK": {"combinational cell": 0, "register": 1, "pin": 251, "RAM block": 249, "multiplier": 247,
            "DSP output block": 248, "clock buffer": 250},
    "ZEPLA": {"combinational cell": 2, "register": 3, "pin": 228, "RAM block": 227, "multiplier": 225,
              "DSP output block": 226, "clock buffer": 231},
    "TEV": {"combinational cell": 257, "register": 258, "pin": 264, "RAM block": 263, "multiplier": 261,
            "DSP output block": 262, "clock buffer": 267},
    "MRL": {"combinational cell": 270, "register": 272, "shared adder": 271, "pin": 277, "RAM block": 285,
            "multiplier": 283, "DSP output block": 284, "clock buffer": 287},
    "KESTLIN": {"combinational cell": 145, "register": 126, "pin": 179, "RAM block": 178, "multiplier": 176,
                "DSP output block": 177, "clock buffer": 182},
    "RZK": {"combinational cell": 145, "register": 146, "pin": 179, "RAM block": 178, "multiplier": 176,
            "DSP output block": 177, "clock buffer": 182},
    "OBRAN": {"combinational cell": 186, "register": 187, "pin": 203, "RAM block": 202, "multiplier": 200,
              "DSP output block": 201, "clock buffer": 206},
    "UVO": {"logic cell": 10, "pin": 16, "RAM block": 15, "multiplier": 13, "DSP output block": 14,
            "clock buffer": 19},
}
FOUR_INPUT = {"ZEPLA", "TEV", "UVO"}

# The input ports of each kind; the fixed ones first, in their slots.
FIXED_PORTS = {
    "combinational cell 6": [11, 12, 13, 14, 15, 16, 17, 2, 268],
    "combinational cell 4": [11, 12, 13, 14, 2],
    "register": [18, 6, 7, 5],
    "logic cell": [11, 12, 13, 14, 2, 6, 7, 5, 28, 30, 1, 0],
    "shared adder": [11, 12, 13, 14, 102, 103],
    "clock buffer": [67, 7],
}
OTHER_PORTS = {
    "register": [28, 30, 29, 1, 0],
    "logic cell": [29, 102, 103, 164, 165],
    "pin": [18],
    "RAM block": [32, 33, 34, 35, 36, 37, 38, 85, 86, 97, 98, 78, 79, 90, 104, 105],
    "multiplier": [11, 12, 140, 141, 6, 7, 5],
    "DSP output block": [11, 12, 13, 14, 6, 7, 5],
}
CLOCK_PORTS = {6, 32, 33, 67}


def quoted(line):
    """The quoted text of a native line (a name line's name)."""
    return line[line.index('"') + 1:line.rindex('"')]


def kind_ports(family, kind):
    """(fixed ports in slot order, the kind's other ports)."""
    key = kind
    if kind == "combinational cell":
        key += " 4" if family in FOUR_INPUT else " 6"
    return FIXED_PORTS.get(key, []), OTHER_PORTS.get(kind, [])


def kind_of(family, atom_type, atom_family):
    for kind, t in KIND_TYPES[family].items():
        if t == atom_type:
            return kind
    if family == "KESTLIN" and atom_family == FAMILIES["RZK"]:
        return kind_of("RZK", atom_type, atom_family)
    return None


def run(command, cwd, limit=300, env=None):
    """(exit status or 'timeout', standard output and error together)."""
    try:
        p = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=limit, env=env)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        return "timeout", ""


# The environment of the ABC runs: see use_abc_clock.
_abc_env = None


def use_abc_clock(build):
    """Preloads the build's tests/libmorv_abc_clock.so, when it was built,
    into every later ABC run: ABC reads its CPU clock by a system call
    around every SAT call, and that library reads it from the kernel at most
    once a millisecond (tests/support/abc_clock.cpp)."""
    global _abc_env
    lib = os.path.abspath(os.path.join(build, "tests", "libmorv_abc_clock.so"))
    if not os.access(lib, os.R_OK):
        return
    env = dict(os.environ)
    env["LD_PRELOAD"] = lib + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    _abc_env = env


def abc_verdict(a, b, cwd, cosim=None, family=None, limit=120):
    """equivalent, refuted or undecided (with the answer's text). A
    sequential pair goes to dsec, then dsec -r; with a cosim binary and a
    family, a pair neither decides is simulated side by side, and
    agreement there is 'simulated'."""
    def check(command):
        code, out = run(["timeout", "-k", "5", str(limit + 30), "berkeley-abc", "-c", command], cwd, env=_abc_env)
        if "NOT EQUIVALENT" in out or "Verification failed" in out or "was asserted" in out \
                or "Networks are not equivalent" in out:
            return "refuted", out
        if "Networks are equivalent" in out or "UNSATISFIABLE" in out:
            return "equivalent", out
        return "undecided", out

    sequential = any(".latch" in open(os.path.join(cwd, f)).read() for f in (a, b))
    if not sequential:
        return check("cec -T %d %s %s" % (limit, a, b))
    if both_edges(os.path.join(cwd, a), os.path.join(cwd, b)):
        return edges_verdict(a, b, cwd, cosim, family, limit)
    verdict, out = check("dsec -T %d %s %s" % (limit, a, b))
    if verdict != "undecided":
        return verdict, out
    if "The network has no latches" in out:
        return check("miter %s %s; dprove -T %d" % (a, b, limit))
    verdict, out = check("dsec -r -T %d %s %s" % (limit, a, b))
    if verdict != "undecided" or cosim is None or family is None:
        return verdict, out
    code, sim = run([cosim, "--family", family, "--cycles", "2000", a, b], cwd)
    if sim.startswith("agree"):
        return "simulated", out + sim
    if sim.startswith("differ"):
        return "refuted", sim
    return "undecided", out + sim


LATCH_EDGE = re.compile(r"^\.latch\s+\S+\s+\S+\s+(re|fe)\s", re.M)


def both_edges(*paths):
    """True when the registers of the BLIF files together are clocked on
    both edges of a clock, which ABC, stepping every latch at once, does
    not tell apart."""
    edges = set()
    for path in paths:
        edges |= set(LATCH_EDGE.findall(open(path).read()))
    return edges == {"re", "fe"}


def half_cycles(src, dst):
    """Writes src's BLIF to dst as ABC can compare it with both clock edges
    seen: one step of dst is half a clock cycle. A register on the rising
    edge loads in the steps where a new phase latch (from 0) is 0 and holds
    in the others, one on the falling edge the other way round; the inputs
    may change at every step, as they may between the edges."""
    lines = []
    for line in open(src).read().splitlines():
        words = line.split()
        if words[:1] == [".latch"] and len(words) >= 5 and words[3] in ("re", "fe"):
            d, q, edge = words[1], words[2], words[3]
            init = words[5] if len(words) > 5 else "3"
            loads = "0" if edge == "re" else "1"
            holds = "1" if edge == "re" else "0"
            lines += [".latch %s__step %s %s" % (q, q, init),
                      ".names morv__phase %s %s %s__step" % (d, q, q), "%s1- 1" % loads, "%s-1 1" % holds]
            continue
        if words[:1] == [".end"]:
            lines += [".latch morv__phase_next morv__phase 0", ".names morv__phase morv__phase_next", "0 1"]
        lines.append(line)
    with open(dst, "w") as f:
        f.write("\n".join(lines) + "\n")


def edges_verdict(a, b, cwd, cosim, family, limit):
    """abc_verdict on two BLIF files with registers on both clock edges,
    each written by half_cycles; a pair ABC cannot decide so goes to
    morv-cosim as it is."""
    halves = []
    for k, path in enumerate((a, b)):
        halves.append(os.path.join(cwd, "%s.%d.edges.blif" % (os.path.basename(path), k)))
        half_cycles(os.path.join(cwd, path), halves[-1])
    try:
        verdict, out = abc_verdict(halves[0], halves[1], cwd, None, None, limit)
    finally:
        for path in halves:
            os.remove(path)
    if verdict != "undecided" or cosim is None or family is None:
        return verdict, out
    code, sim = run([cosim, "--family", family, "--cycles", "2000", a, b], cwd)
    if sim.startswith("agree"):
        return "simulated", out + sim
    if sim.startswith("differ"):
        return "refuted", sim
    return "undecided", out + sim


def cut_self_loops(src, dst):
    """Writes src's BLIF to dst with each cell that reads its own output (an
    MRL latch) reading instead its value of the cycle before, through a
    register from 0. A latch is en ? d : q, so its settled value in a cycle
    is its function of this cycle's inputs and its own last value: ABC can
    then compare two such netlists as sequential ones. Returns the number of
    cells cut."""
    lines, cut = [], []
    for line in open(src).read().splitlines():
        words = line.split()
        if words[:1] == [".names"] and words[-1] in words[1:-1]:
            out = words[-1]
            line = " ".join(words[:1] + [w if w != out else out + "__last" for w in words[1:-1]] + [out])
            cut.append(out)
        if words[:1] == [".end"]:
            lines += [".latch %s %s__last 0" % (out, out) for out in cut]
        lines.append(line)
    with open(dst, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(cut)


def latch_verdict(verdict, out, native_text, a, b, cwd):
    """abc_verdict's answer (verdict, out) on a and b, decided again where
    ABC read no netlist for a loop of MRL latches (native_text marks them):
    then both are compared with each cell that reads its own output cut by
    cut_self_loops."""
    if verdict != "undecided" or "combinational loop" not in out or not re.search(r"^  latch 1 ", native_text, re.M):
        return verdict, out
    cut_a, cut_b = os.path.join(cwd, "first_cut.blif"), os.path.join(cwd, "second_cut.blif")
    if cut_self_loops(os.path.join(cwd, a), cut_a) + cut_self_loops(os.path.join(cwd, b), cut_b) == 0:
        return "undecided", "no cell reads its own output"
    return abc_verdict(cut_a, cut_b, cwd)


def last_error(out):
    lines = [l for l in out.splitlines() if "error" in l.lower() or "internal" in l.lower()]
    lines = lines or out.strip().splitlines() or [""]
    return lines[-1][:200]


# ---------------------------------------------------------------- native text

STATE_BITS = {"open": 0, "driven": 1, "GND": 2, "VCC": 3}
INDEX_MASK = 0x3fffc00


class Term:
    """An in line: slot, usages, index, literal, property word, delay-chain index."""

    def __init__(self, words):
        self.slot = int(words[1])
        self.usages = [] if words[2] == "-" else [int(u) for u in words[2].split(",")]
        self.index, self.literal = int(words[3]), int(words[4])
        self.prop, self.dc = int(words[5], 16), int(words[6])

    def text(self):
        usages = ",".join(str(u) for u in self.usages) or "-"
        return "  in %d %s %d %d %x %d" % (self.slot, usages, self.index, self.literal, self.prop, self.dc)


class Native:
    """The lines of a native netlist, each with a mark set when an edit
    changed or added it."""

    def __init__(self, text):
        self.rows = [[line, False] for line in text.split("\n")]
        self.family = None
        # The atoms whose connections an edit changed (the drivers whose
        # fanout lists it edited).
        self.touched = set()
        self.index()

    def copy(self):
        other = Native.__new__(Native)
        other.rows = [[line, False] for line, _ in self.rows]
        other.family = self.family
        other.touched = set()
        other.index()
        return other

    def text(self):
        return "\n".join(line for line, _ in self.rows)

    def changed_lines(self):
        return [k + 1 for k, (_, changed) in enumerate(self.rows) if changed]

    def index(self):
        """Where each node, term and fanout list is."""
        self.nodes, self.names, self.fanouts, self.source_of = {}, {}, {}, {}
        node = None
        for k, (line, _) in enumerate(self.rows):
            words = line.split()
            if not words:
                continue
            if words[0] == "family":
                self.family = int(words[1])
            elif words[0] == "name":
                self.names[int(words[1])] = quoted(line)
            elif words[0] == "node":
                node = int(words[1])
                self.nodes[node] = {"line": k, "family": int(words[2]), "type": int(words[3]),
                                    "name": None if words[4] == "-" else self.names.get(int(words[4])),
                                    "ins": {}, "outs": {}, "loc": None, "asgn": None, "bits": 0, "mask": None,
                                    "mode": 0, "params": {}}
            elif words[0] == "in" and node is not None:
                self.nodes[node]["ins"][int(words[1])] = k
            elif words[0] == "out" and node is not None:
                self.nodes[node]["outs"][int(words[1])] = (k, int(words[2]), int(words[3]))
            elif words[0] == "bits" and node is not None:
                self.nodes[node]["bits"] = int(words[1], 16)
            elif words[0] == "mask" and node is not None:
                self.nodes[node]["mask"] = (int(words[1]), int(words[2], 16))
            elif words[0] == "mode" and node is not None:
                self.nodes[node]["mode"] = int(words[1])
            elif words[0] == "param" and node is not None:
                self.nodes[node]["params"][(int(words[1]), int(words[2]))] = int(words[3])
            elif words[0] == "loc" and node is not None:
                self.nodes[node]["loc"] = tuple(int(w) for w in words[1:3])
            elif words[0] == "asgn" and node is not None:
                self.nodes[node]["asgn"] = tuple(int(w) for w in words[1:])
            elif words[0] == "fanout":
                node = None
                key = (int(words[1]), int(words[2]))
                self.fanouts[key] = k
                for sink in words[4:]:
                    self.source_of[sink] = key
            elif words[0] == "end":
                node = None

    def term(self, node, slot):
        return Term(self.rows[self.nodes[node]["ins"][slot]][0].split())

    def terms(self, node):
        return {slot: self.term(node, slot) for slot in self.nodes[node]["ins"]}

    def source(self, node, slot):
        """The (node, slot) output that drives the term, or None."""
        return self.source_of.get("%d.%d" % (node, slot))

    def find_term(self, node, port):
        """The slot of the node's term used as port (one used as that port
        alone first), or None."""
        found = [(len(t.usages), t.index, slot) for slot, t in self.terms(node).items() if port in t.usages]
        return min(found)[2] if found else None

    def set_line(self, k, text):
        if self.rows[k][0] != text:
            self.rows[k] = [text, True]

    def insert_line(self, k, text):
        self.rows.insert(k, [text, True])
        self.index()

    def delete_line(self, k):
        del self.rows[k]
        self.index()

    def leave_source(self, node, slot):
        """Takes the term out of its driver's fanout list."""
        sink = "%d.%d" % (node, slot)
        key = self.source_of.get(sink)
        if key is None:
            return
        k = self.fanouts[key]
        self.touched.add(key[0])
        words = [w for w in self.rows[k][0].split() if w != sink]
        if len(words) == 4:
            self.delete_line(k)
        else:
            self.set_line(k, " ".join(words))
            self.index()

    def join_source(self, node, slot, source):
        """Appends the term to the fanout list of source, (node, slot)."""
        sink = "%d.%d" % (node, slot)
        self.touched.add(source[0])
        if source in self.fanouts:
            k = self.fanouts[source]
            self.set_line(k, self.rows[k][0] + " " + sink)
            self.index()
            return
        end = max(k for k, (line, _) in enumerate(self.rows) if line.strip() == "end")
        self.insert_line(end, "fanout %d %d : %s" % (source[0], source[1], sink))

    def add_term(self, node, port, fixed, prop):
        """A new term of the node used as port (index 0), in its fixed slot
        or after every slot; its slot."""
        ins = self.nodes[node]["ins"]
        slot = fixed.index(port) if port in fixed else max(list(ins) + [len(fixed) - 1]) + 1
        t = Term(["in", str(slot), str(port), "0", "0", "%x" % prop, "-1"])
        # Where the writer puts inputs: after the others, before the outputs.
        at = self.nodes[node]["line"] + 1
        while at < len(self.rows) and self.rows[at][0].startswith("  ") and \
                self.rows[at][0].split()[0] not in ("out", "invobs"):
            at += 1
        self.insert_line(at, t.text())
        return slot

    def write_term(self, node, term):
        self.set_line(self.nodes[node]["ins"][term.slot], term.text())

    def remove_term(self, node, slot):
        self.leave_source(node, slot)
        self.delete_line(self.nodes[node]["ins"][slot])

    def set_state(self, node, slot, state, source):
        """Ties the term to a constant, leaves it open, or connects it to
        source (a (node, slot) output) when driven, in place of any other
        driver."""
        term = self.term(node, slot)
        was_driven = (term.prop & 3) == 1
        term.prop = (term.prop & ~3) | STATE_BITS[state]
        self.write_term(node, term)
        if state == "driven" and self.source_of.get("%d.%d" % (node, slot)) == source:
            return
        if was_driven:
            self.leave_source(node, slot)
        if state == "driven":
            self.join_source(node, slot, source)
