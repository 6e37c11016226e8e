#!/usr/bin/env bash
# Writes a BLIF design on standard output where retiming moves thousands of
# registers: COPIES side-by-side copies of DESIGN (default 3 copies of
# bench/mcnc_k4/frisc.blif, 13,643 atoms, 2,658 registers that MRL's early
# retiming turns into about 4,400). The base of the scaling figures of the
# optimised compile on a design that retiming changes:
# scripts/scale-figures.sh -d BASE.blif -c "1 2 4" reaches four times the
# base. Three copies of bench/mcnc_k4/elliptic.blif (14,645 atoms) reach
# 58,187 atoms, where MRL's early retiming takes 13,464 registers to 20,845
# and BRK's to 16,693; two of bench/mcnc_k4/s38417.blif (15,359 atoms) reach
# 61,349, where BRK's takes 11,704 to 16,776.
#
#   scripts/make-retiming-scale-design.sh [COPIES [DESIGN.blif]] > base.blif
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
copies=${1:-3}
design=${2:-$root/bench/mcnc_k4/frisc.blif}
if [ $# -gt 2 ] || ! [[ $copies =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [COPIES [DESIGN.blif]]" >&2
  exit 1
fi
exec "$root/scripts/concat-blif.sh" "$copies" "$design"
