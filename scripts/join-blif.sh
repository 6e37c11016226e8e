#!/usr/bin/env bash
# Writes several flat BLIF netlists side by side as one model on standard
# output: every net of the k-th design is renamed "d<k>_<net>", except its
# primary inputs, which designs naming the same input share (the clock among
# them). scripts/scale-figures.sh copies the result side by side: a large
# design of mixed logic for scaling measurements, e.g. the bench's frisc,
# s38417, elliptic and tseng joined (18,822 atoms, 74,613 at four copies):
#
#   scripts/join-blif.sh bench/mcnc_k4/{frisc,s38417,elliptic,tseng}.blif > mix.blif
#   scripts/scale-figures.sh -d mix.blif -c "1 2 4" build/release
#
#   scripts/join-blif.sh DESIGN.blif... > joined.blif
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 DESIGN.blif..." >&2
  exit 1
fi
for design in "$@"; do
  [ -r "$design" ] || { echo "$0: cannot read '$design'" >&2; exit 1; }
done

# Joins continuation lines and drops comments, so that every directive is on
# one line; each line is prefixed with the number of its design.
flatten() {
  local k=0 design
  for design in "$@"; do
    k=$((k + 1))
    awk -v k="$k" '{ sub(/#.*/, "") }
         /\\$/ { sub(/\\$/, ""); buf = buf $0 " "; next }
         { line = buf $0; buf = ""; if (line ~ /[^ \t]/) print k, line }
         END { if (buf ~ /[^ \t]/) print k, buf }' "$design"
  done
}

flatten "$@" | awk '
  { k = $1; sub(/^[0-9]+ /, ""); lines[++n] = $0; design[n] = k }
  $1 == ".inputs" { for (j = 2; j <= NF; ++j) input[k, $j] = 1 }
  $1 == ".latch" && NF >= 5 { input[k, $5] = 1 }
  $1 == ".subckt" || $1 == ".gate" || $1 == ".model" && ++models[k] > 1 {
    print "join-blif: only flat single-model netlists of .names and .latch are supported" > "/dev/stderr"
    failed = 1
    exit 1
  }
  function net(name, k) { return ((k, name) in input) ? name : "d" k "_" name }
  function list(k, first,    i, s) {
    s = ""
    for (i = first; i <= NF; ++i) s = s " " net($i, k)
    return s
  }
  END {
    if (failed) exit 1
    print ".model joined"
    for (i = 1; i <= n; ++i) {
      $0 = lines[i]
      k = design[i]
      if ($1 == ".inputs") {
        s = ""
        for (j = 2; j <= NF; ++j)
          if (!($j in declared)) { declared[$j] = 1; s = s " " $j }
        if (s != "") print $1 s
      } else if ($1 == ".outputs") {
        print $1 list(k, 2)
      } else if ($1 == ".names") {
        print ".names" list(k, 2)
      } else if ($1 == ".latch") {
        s = ".latch " net($2, k) " " net($3, k)
        for (j = 4; j <= NF; ++j) s = s " " $j
        print s
      } else if ($1 == ".model" || $1 == ".end") {
        continue
      } else {
        print  # a cover line of the .names above
      }
    }
    print ".end"
  }'
