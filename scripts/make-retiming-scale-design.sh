#!/usr/bin/env bash
# Writes a BLIF design on standard output where retiming moves thousands of
# registers: COPIES side-by-side copies of bench/mcnc_k4/frisc.blif (default
# 3, 13,643 atoms, 2,658 registers that MRL's early retiming turns into
# about 4,400). The base of the scaling figures of the optimised compile on
# a design that retiming changes: scripts/scale-figures.sh -d BASE.blif
# -c "1 2 4" reaches 54,512 atoms.
#
#   scripts/make-retiming-scale-design.sh [COPIES] > base.blif
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
copies=${1:-3}
if [ $# -gt 1 ] || ! [[ $copies =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [COPIES]" >&2
  exit 1
fi
exec "$root/scripts/concat-blif.sh" "$copies" "$root/bench/mcnc_k4/frisc.blif"
