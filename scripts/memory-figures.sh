#!/usr/bin/env bash
# Peak resident memory of morv-fit where resynthesis works hard, for one
# family and one or more morv-fit binaries side by side (say the code before
# and after a change): per design the plain compile, the optimised one (-O)
# and Boolean-division resynthesis alone (--test-string 'RESYN()|'), each
# with its peak resident memory in MB and per atom, how many times the
# plain compile of the same binary that is, its CPU seconds, and the last
# binary's memory against the first's. Peak resident memory repeats from
# run to run within a few tenths of a per cent and does not depend on the
# machine's load, so the compiles run side by side.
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

# RUNS compiles in their own folder: KIND of design TAG by binary I; each
# log (log, log.2, ...) ends with "CPU user sys PEAK kb".
compile() {
  local tag=$1 kind=$2 i=$3 period=$4
  local dir=$out/$tag/$kind-$i
  rm -rf "$dir" && mkdir -p "$dir"
  local args=(--family "$family" --seed "$seed")
  [ -z "$effort" ] || args+=(--effort "$effort")
  [ ! -f "$out/$tag/device.txt" ] || args+=(--device "$out/$tag/device.txt")
  [ -z "$period" ] || args+=(--clock-period "$period")
  case $kind in
    opt) args+=(-O) ;;
    resyn) args+=(--test-string 'RESYN()|') ;;
  esac
  local r log
  for r in $(seq 1 "$runs"); do
    log=$dir/log
    [ "$r" -eq 1 ] || log=$dir/log.$r
    (cd "$dir" && /usr/bin/time -f "CPU %U %S PEAK %M" "${fits[$i]}" "${args[@]}" -o "$dir/out.blif" \
      "$out/$tag/design.blif") >"$log" 2>&1 || { echo "$0: morv-fit failed, see $log" >&2; return 1; }
  done
}

# "atoms cpu_seconds peak_kb" of a finished compile, the medians of its runs.
figures() {
  awk 'function median(a, n,    i, j, t) {
         for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
         return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
       }
       FNR == 1           { table = 0 }
       /^-----/           { table = 1; next }
       table && /^input / { atoms = $2; table = 0 }
       /^CPU .* PEAK/     { ++n; cpu[n] = $2 + $3; peak[n] = $5 }
       END { printf "%d %.2f %d\n", atoms, median(cpu, n), median(peak, n) }' "$1"/log*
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
  tags+=("$tag")
  first+=("compile $tag plain 0 ''")
done
run_queue "${first[@]}"
rest=()
for tag in "${tags[@]}"; do
  period=$(awk '/^clock period: [0-9]+ ps/ { print $3; exit }' "$out/$tag/plain-0/log")
  [ -n "$period" ] || { echo "$0: no derived clock period in $out/$tag/plain-0/log" >&2; exit 1; }
  echo "$period" >"$out/$tag/period"
  for k in $kinds; do
    for i in "${!fits[@]}"; do
      [ "$k/$i" = plain/0 ] || rest+=("compile $tag $k $i $period")
    done
  done
done
run_queue "${rest[@]}"

echo "family $family, seed $seed${effort:+, effort $effort}: peak resident memory (MB, bytes per atom, times the plain compile) and CPU s"
printf "%-18s %7s %6s %-9s" design atoms period kind
for l in "${labels[@]}"; do printf " | %-30s" "$l"; done
[ ${#fits[@]} -lt 2 ] || printf " | %s/%s" "${labels[-1]}" "${labels[0]}"
echo
for tag in "${tags[@]}"; do
  period=$(cat "$out/$tag/period")
  shown=$tag
  for k in $kinds; do
    read -r atoms _ _ < <(figures "$out/$tag/plain-0")
    case $k in plain) label=plain ;; opt) label=-O ;; resyn) label="RESYN()|" ;; esac
    if [ -n "$shown" ]; then printf "%-18s %7s %6s %-9s" "$shown" "$atoms" "$period" "$label"
    else printf "%-18s %7s %6s %-9s" "" "" "" "$label"; fi
    shown=""
    firstkb=0
    lastkb=0
    for i in "${!fits[@]}"; do
      read -r _ cpu kb < <(figures "$out/$tag/$k-$i")
      read -r _ _ plainkb < <(figures "$out/$tag/plain-$i")
      awk -v kb="$kb" -v a="$atoms" -v p="$plainkb" -v c="$cpu" 'BEGIN {
        printf " | %7.1f MB %6.0f B %5.2fx %6.1fs", kb / 1024, kb * 1024 / a, kb / p, c }'
      [ "$i" -gt 0 ] || firstkb=$kb
      lastkb=$kb
    done
    [ ${#fits[@]} -lt 2 ] || awk -v a="$lastkb" -v b="$firstkb" 'BEGIN { printf " | %.3f", a / b }'
    echo
  done
done
