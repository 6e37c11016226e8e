#!/usr/bin/env python3
"""Writes a deep combinational arithmetic design as BLIF on standard output,
mapped by ABC (berkeley-abc) to LUTs of at most K inputs: the designs where
Boolean-division resynthesis works hardest, as every LUT lies on a long
carry or borrow path and its cone collapses into wide functions.

  make-arith-design.py mult [BITS] [K] > mult.blif   BITS x BITS array multiplier
  make-arith-design.py div [BITS] [K] > div.blif     BITS / BITS restoring array divider

BITS (empty or left out) defaults to 32, K to 6; the 4-input-LUT families
(ZEPLA, TEV, UVO) take K = 4. At 32 bits the multiplier maps to 2,322 LUTs
at K = 6 and 2,709 at K = 4, the divider to 2,325 and 3,044."""
import os
import subprocess
import sys
import tempfile


class Gates:
    """A netlist of two-input gates, written as BLIF."""

    def __init__(self):
        self.lines = []
        self.count = 0

    def _new(self, rows, *ins):
        self.count += 1
        out = "g%d" % self.count
        self.lines.append(".names %s %s" % (" ".join(ins), out))
        self.lines.extend(rows)
        return out

    def and2(self, a, b):
        return self._new(["11 1"], a, b)

    def or2(self, a, b):
        return self._new(["1- 1", "-1 1"], a, b)

    def xor2(self, a, b):
        return self._new(["10 1", "01 1"], a, b)

    def not1(self, a):
        return self._new(["0 1"], a)

    def andn(self, a, b):  # a and not b
        return self._new(["10 1"], a, b)

    def const0(self):
        self.count += 1
        out = "g%d" % self.count
        self.lines.append(".names %s" % out)
        return out

    def mux(self, s, a, b):  # s ? a : b
        return self.or2(self.and2(s, a), self.andn(b, s))

    def full_add(self, a, b, c):
        t = self.xor2(a, b)
        return self.xor2(t, c), self.or2(self.and2(a, b), self.and2(t, c))

    def full_sub(self, a, b, borrow):  # a - b - borrow: difference, borrow out
        t = self.xor2(a, b)
        return self.xor2(t, borrow), self.or2(self.andn(b, a), self.andn(borrow, t))


def multiplier(g, bits):
    x = ["x%d" % i for i in range(bits)]
    y = ["y%d" % i for i in range(bits)]
    # Carry-save rows of partial products, then a ripple-carry adder.
    sums = [g.and2(x[i], y[0]) for i in range(bits)]
    carries = [None] * bits
    outs = [sums[0]]
    for j in range(1, bits):
        row_sum = []
        row_carry = []
        for i in range(bits):
            pp = g.and2(x[i], y[j])
            above = sums[i + 1] if i + 1 < bits else None
            c = carries[i]
            if above is None and c is None:
                row_sum.append(pp)
                row_carry.append(None)
            elif c is None:
                row_sum.append(g.xor2(pp, above))
                row_carry.append(g.and2(pp, above))
            elif above is None:
                row_sum.append(g.xor2(pp, c))
                row_carry.append(g.and2(pp, c))
            else:
                s, co = g.full_add(pp, above, c)
                row_sum.append(s)
                row_carry.append(co)
        sums, carries = row_sum, row_carry
        outs.append(sums[0])
    carry = None
    for i in range(bits - 1):
        a = sums[i + 1]
        b = carries[i]
        if carry is None:
            outs.append(g.xor2(a, b))
            carry = g.and2(a, b)
        else:
            s, carry = g.full_add(a, b, carry)
            outs.append(s)
    outs.append(g.or2(carry, carries[bits - 1]) if carries[bits - 1] else carry)
    return x + y, outs


def divider(g, bits):
    a = ["a%d" % i for i in range(bits)]
    b = ["b%d" % i for i in range(bits)]
    zero = g.const0()
    rem = [zero] * bits
    quotient = [None] * bits
    for step in range(bits - 1, -1, -1):
        # Shift in the next dividend bit; the bit shifted out makes the
        # partial remainder bits + 1 wide.
        wide = [a[step]] + rem
        borrow = None
        diff = []
        for i in range(bits + 1):
            bi = b[i] if i < bits else None
            if bi is None and borrow is None:
                diff.append(wide[i])
            elif borrow is None:
                diff.append(g.xor2(wide[i], bi))
                borrow = g.andn(bi, wide[i])
            elif bi is None:
                diff.append(g.xor2(wide[i], borrow))
                borrow = g.andn(borrow, wide[i])
            else:
                d, borrow = g.full_sub(wide[i], bi, borrow)
                diff.append(d)
        q = g.not1(borrow)  # no borrow: the divisor fits
        quotient[step] = q
        rem = [g.mux(q, diff[i], wide[i]) for i in range(bits)]
    return a + b, quotient + rem


def main():
    args = sys.argv[1:]
    if not args or args[0] not in ("mult", "div") or len(args) > 3:
        sys.exit("usage: make-arith-design.py mult|div [BITS] [K] > design.blif")
    kind = args[0]
    try:
        bits = int(args[1]) if len(args) > 1 and args[1] else 32
        k = int(args[2]) if len(args) > 2 else 6
    except ValueError:
        sys.exit("make-arith-design.py: BITS and K must be numbers")
    if not 2 <= bits <= 128 or k not in (4, 6):
        sys.exit("make-arith-design.py: BITS must lie in 2 .. 128 and K be 4 or 6")
    g = Gates()
    inputs, outputs = (multiplier if kind == "mult" else divider)(g, bits)
    name = "%s%d" % (kind, bits)
    with tempfile.TemporaryDirectory() as tmp:
        gates = os.path.join(tmp, "gates.blif")
        mapped = os.path.join(tmp, "mapped.blif")
        with open(gates, "w") as f:
            f.write(".model %s\n.inputs %s\n.outputs %s\n" % (name, " ".join(inputs), " ".join(
                "o%d" % i for i in range(len(outputs)))))
            f.write("\n".join(g.lines) + "\n")
            for i, o in enumerate(outputs):
                f.write(".names %s o%d\n1 1\n" % (o, i))
            f.write(".end\n")
        script = "read_blif %s; strash; if -K %d; write_blif %s" % (gates, k, mapped)
        try:
            run = subprocess.run(["berkeley-abc", "-c", script], capture_output=True, text=True)
        except FileNotFoundError:
            sys.exit("make-arith-design.py: berkeley-abc is not installed")
        if run.returncode != 0 or not os.path.exists(mapped):
            sys.exit("make-arith-design.py: ABC failed to map the design:\n" + run.stdout + run.stderr)
        with open(mapped) as f:
            text = f.read()
    sys.stdout.write("# Generated by scripts/make-arith-design.py %s %d %d\n" % (kind, bits, k))
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
