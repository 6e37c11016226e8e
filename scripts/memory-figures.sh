#!/usr/bin/env bash
# Peak resident memory of morv-fit where resynthesis works hard, for one
# family and one or more morv-fit binaries side by side (say the code before
# and after a change): per design the plain compile, the optimised one (-O)
# and Boolean-division resynthesis alone (--test-string 'RESYN()|'), each
# with its peak resident memory in MB and per atom, how many times the
# plain compile of the same binary that is, its CPU seconds (user + system,
# and the system share alone) and its minor page faults; last, the last
# binary's memory, CPU and faults over the first's. Peak resident memory
# and page faults repeat from run to run within a few per cent whatever
# the machine's load; CPU time does not, so the runs go round by round,
# every binary's compiles beside the others'.
#
#   scripts/memory-figures.sh [-f FAMILY] [-s SEED] [-e EFFORT] [-d "DESIGNS"] [-k "KINDS"] [-r RUNS]
#                             [-j JOBS] [-o OUTDIR] [LABEL=]MORV_FIT...
#
# DESIGNS (default: mult div, and on the 6-input-LUT families also riscv and
# stereovision0x8) are names or BLIF files, each optionally followed by xN
# for N side-by-side copies (scripts/concat-blif.sh) on the family's device
# grown N times, as scripts/scale-figures.sh does: mult and div are the
# multiplier and the divider of scripts/make-arith-design.py in the
# family's LUT size; riscv, stereovision0, frisc, s38417, tseng and the
# other names under bench/ are the bench's designs. KINDS are among plain,
# opt and resyn (default all three). Every compile of a design runs at the
# clock period that the first binary's plain compile derives; EFFORT
# (fast, normal, extra) is given to every compile. Where the process's
# memory lies moves from run to run, which moves the peak of a small design
# by a per cent or two: each compile runs RUNS times (default 1) and the
# median counts. Not part of the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
family=BRK
seed=1
effort=""
designs=""
kinds="plain opt resyn"
runs=1
jobs=3
out=${TMPDIR:-/tmp}/morv-memory-figures
usage="usage: $0 [-f FAMILY] [-s SEED] [-e EFFORT] [-d \"DESIGNS\"] [-k \"KINDS\"] [-r RUNS] [-j JOBS] [-o OUTDIR] [LABEL=]MORV_FIT..."
while getopts "f:s:e:d:k:r:j:o:" opt; do
  case $opt in
    f) family=$OPTARG ;;
    s) seed=$OPTARG ;;
    e) effort=$OPTARG ;;
    d) designs=$OPTARG ;;
    k) kinds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    *) echo "$usage" >&2; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "$usage" >&2; exit 1; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "$0: '$jobs' is not a number of jobs" >&2; exit 1; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "$0: '$runs' is not a number of runs" >&2; exit 1; }
for k in $kinds; do
  case $k in plain | opt | resyn) ;; *) echo "$0: unknown kind '$k' (plain, opt, resyn)" >&2; exit 1 ;; esac
done
. "$root/scripts/lib/scale-device.sh"
scale_family
[ -n "$designs" ] || { designs="mult div"; [ "$lut" -eq 4 ] || designs="$designs riscv stereovision0x8"; }

labels=()
fits=()
for arg in "$@"; do
  label=${arg%%=*}
  path=${arg#*=}
  [ "$label" != "$arg" ] || label=$(git -C "$(dirname "$path")" rev-parse --short HEAD 2>/dev/null || echo "$path")
  [ -x "$path" ] && [ -f "$path" ] || { echo "$0: '$path' is not a morv-fit binary" >&2; exit 1; }
  labels+=("$label")
  fits+=("$(cd "$(dirname "$path")" && pwd)/$(basename "$path")")
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The BLIF file of a design name, made in OUTDIR where it is generated.
design_file() {
  local name=$1
  case $name in
    mult | div)
      local file=$out/$name-k$lut.blif
      [ -s "$file" ] || "$root/scripts/make-arith-design.py" "$name" "" "$lut" >"$file.tmp"
      [ -s "$file" ] || mv "$file.tmp" "$file"
      echo "$file" ;;
    riscv) echo "$root/bench/misc_k6/riscv_core_lut6.blif" ;;
    stereovision0) echo "$root/bench/misc_k6/stereovision0.lut6.blif" ;;
    *.blif) echo "$name" ;;
    *)
      local f
      for f in "$root"/bench/*/"$name".blif; do
        [ -r "$f" ] && { echo "$f"; return; }
      done
      echo "$0: no design '$name' (mult, div, riscv, stereovision0, a name under bench/ or a .blif file)" >&2
      return 1 ;;
  esac
}

# Run R of KIND of design TAG by binary I, in its own folder; its log (log,
# log.2, ...) ends with "CPU user sys PEAK kb FAULTS minor".
compile() {
  local tag=$1 kind=$2 i=$3 period=$4 r=$5
  local dir=$out/$tag/$kind-$i
  local args=(--family "$family" --seed "$seed")
  [ -z "$effort" ] || args+=(--effort "$effort")
  [ ! -f "$out/$tag/device.txt" ] || args+=(--device "$out/$tag/device.txt")
  [ -z "$period" ] || args+=(--clock-period "$period")
  case $kind in
    opt) args+=(-O) ;;
    resyn) args+=(--test-string 'RESYN()|') ;;
  esac
  local log=$dir/log
  [ "$r" -eq 1 ] || log=$dir/log.$r
  # Runs of one compile may go side by side: each has a folder of its own.
  mkdir -p "$dir/run$r"
  (cd "$dir/run$r" && /usr/bin/time -f "CPU %U %S PEAK %M FAULTS %R" "${fits[$i]}" "${args[@]}" -o out.blif \
    "$out/$tag/design.blif") >"$log" 2>&1 || { echo "$0: morv-fit failed, see $log" >&2; return 1; }
}

# "atoms cpu_seconds peak_kb system_seconds minor_faults" of a finished
# compile, each the median of its runs.
figures() {
  awk 'function median(a, n,    i, j, t) {
         for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
         return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
       }
       FNR == 1           { table = 0 }
       /^-----/           { table = 1; next }
       table && /^input / { atoms = $2; table = 0 }
       /^CPU .* PEAK/     { ++n; cpu[n] = $2 + $3; sys[n] = $3; peak[n] = $5; faults[n] = $7 }
       END { printf "%d %.2f %d %.2f %d\n", atoms, median(cpu, n), median(peak, n), median(sys, n), median(faults, n) }' "$1"/log*
}

# Runs the queued commands, JOBS at a time; fails when one failed.
run_queue() {
  local running=0 failed=0 cmd
  for cmd in "$@"; do
    eval "$cmd" &
    running=$((running + 1))
    if [ $running -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return $failed
}

tags=()
first=()
for d in $designs; do
  name=$d
  copies=1
  if [[ $d =~ ^(.+)x([1-9][0-9]*)$ ]]; then name=${BASH_REMATCH[1]}; copies=${BASH_REMATCH[2]}; fi
  file=$(design_file "$name")
  tag=$(basename "$name" .blif)
  [ "$copies" -eq 1 ] || tag=${tag}x$copies
  mkdir -p "$out/$tag"
  rm -f "$out/$tag/device.txt"
  if [ "$copies" -eq 1 ]; then
    cp "$file" "$out/$tag/design.blif"
  else
    "$root/scripts/concat-blif.sh" "$copies" "$file" >"$out/$tag/design.blif"
    write_device "$copies" "$out/$tag/device.txt"
  fi
  for k in $kinds plain; do
    for i in "${!fits[@]}"; do rm -rf "$out/$tag/$k-$i" && mkdir -p "$out/$tag/$k-$i"; done
  done
  tags+=("$tag")
  first+=("compile $tag plain 0 '' 1")
done
run_queue "${first[@]}"
rest=()
for tag in "${tags[@]}"; do
  period=$(awk '/^clock period: [0-9]+ ps/ { print $3; exit }' "$out/$tag/plain-0/log")
  [ -n "$period" ] || { echo "$0: no derived clock period in $out/$tag/plain-0/log" >&2; exit 1; }
  echo "$period" >"$out/$tag/period"
done
# Run by run, each binary's compiles beside the others', so that a change
# in the machine's load falls on every binary alike; every other run takes
# the binaries in reverse, so that none is always the first of a pair.
for r in $(seq 1 "$runs"); do
  order=("${!fits[@]}")
  if [ $((r % 2)) -eq 0 ]; then
    order=()
    for ((i = ${#fits[@]} - 1; i >= 0; --i)); do order+=("$i"); done
  fi
  for tag in "${tags[@]}"; do
    period=$(cat "$out/$tag/period")
    for k in $kinds; do
      for i in "${order[@]}"; do
        [ "$k/$i/$r" = plain/0/1 ] || rest+=("compile $tag $k $i $period $r")
      done
    done
  done
done
run_queue "${rest[@]}"

echo "family $family, seed $seed${effort:+, effort $effort}, median of $runs: peak resident memory (MB, bytes per atom, times the plain compile), CPU s (user + system), of it system s, minor page faults"
printf "%-18s %7s %6s %-9s" design atoms period kind
for l in "${labels[@]}"; do printf " | %-49s" "$l"; done
[ ${#fits[@]} -lt 2 ] || printf " | %s/%s: memory CPU faults" "${labels[-1]}" "${labels[0]}"
echo
for tag in "${tags[@]}"; do
  period=$(cat "$out/$tag/period")
  shown=$tag
  for k in $kinds; do
    read -r atoms _ < <(figures "$out/$tag/plain-0")
    case $k in plain) label=plain ;; opt) label=-O ;; resyn) label="RESYN()|" ;; esac
    if [ -n "$shown" ]; then printf "%-18s %7s %6s %-9s" "$shown" "$atoms" "$period" "$label"
    else printf "%-18s %7s %6s %-9s" "" "" "" "$label"; fi
    shown=""
    for i in "${!fits[@]}"; do
      read -r _ cpu kb sys faults < <(figures "$out/$tag/$k-$i")
      # Without plain among KINDS only the first binary has a plain compile.
      plainkb=0
      [ ! -f "$out/$tag/plain-$i/log" ] || read -r _ _ plainkb _ < <(figures "$out/$tag/plain-$i")
      awk -v kb="$kb" -v a="$atoms" -v p="$plainkb" -v c="$cpu" -v s="$sys" -v f="$faults" 'BEGIN {
        times = p > 0 ? sprintf("%5.2fx", kb / p) : "     -"
        printf " | %7.1f MB %6.0f B %s %6.1fs %5.1fs %7d", kb / 1024, kb * 1024 / a, times, c, s, f }'
      [ "$i" -gt 0 ] || read -r firstcpu firstkb firstfaults <<<"$cpu $kb $faults"
      read -r lastcpu lastkb lastfaults <<<"$cpu $kb $faults"
    done
    [ ${#fits[@]} -lt 2 ] || awk -v m="$lastkb/$firstkb" -v c="$lastcpu/$firstcpu" -v f="$lastfaults/$firstfaults" '
      function ratio(t,    x) { split(t, x, "/"); return x[2] > 0 ? x[1] / x[2] : 0 }
      BEGIN { printf " | %.3f %.3f %.3f", ratio(m), ratio(c), ratio(f) }'
    echo
  done
done
