#!/usr/bin/env bash
# Fmax of compiles whose atoms are locked to rectangles drawn around a plain
# compile's placement, side by side with the same compile unlocked and with
# a peer build's locked compile, per seed; every locked atom checked inside
# its rectangle and the locked output proved by ABC.
#
#   scripts/lock-figures.sh [-b MORV_FIT] [-B PEER_MORV_FIT] [-o OUTDIR] [-s "SEEDS"] [-j JOBS]
#                           [-F "FAMILIES"] [-a] [-O] [-e] CASE...
#   scripts/lock-figures.sh -B PEER_MORV_FIT [-b MORV_FIT] [-o OUTDIR] [-j JOBS] identical
#   scripts/lock-figures.sh -B PEER_MORV_FIT [-b MORV_FIT] [-o OUTDIR] [-j JOBS] cost
#
# A CASE is FAMILY:PERIOD:DESIGN:LOCKS, the design's path from the top of
# the clone. LOCKS is a settings file, or a shape scripts/lib/locked_regions.py
# draws around the plain compile (seed 1) of the design on the family:
# chain=K@X,Y (K rectangles of two LABs up 18 LABs of a column from the LAB
# at X, Y, down the next, ..., turning between them), columns=K@X,Y (the
# same but the turns' rectangles), own=N (N atoms at random, each locked to
# its LAB). chain=KxR@X,Y and columns=KxR@X,Y walk R LABs up a column
# instead of 18; without @X,Y the walk starts at the fullest LAB. Without a
# CASE, the chain of 50 and of 100 rectangles around s38417's placement on
# BRK and the same as column chains.
#
# Per case and seed: the Fmax (MHz) locked, the peer's locked and unlocked
# (this build); the LABs the locked and the unlocked compile take; the
# locked atoms outside their rectangles (every atom the output holds with
# a lock, and every atom a settings line names, which must keep its own
# rectangle: "0/1294" is none of 1294) and those the output lost; with -a
# ABC's verdict on seed 1's locked output against the design (dsec, then
# dsec -r). -F then compiles each case's settings at seed 1 on the other
# families named, at each family's own period, locked and unlocked with
# this build and locked with the peer: the Fmax, or the error of a compile
# refused. -O compiles all of these with --optimize (the settings are still
# drawn around the plain compile), into folders of their own beside the
# plain ones: "lost" then counts the locked atoms physical synthesis
# removed, whose locks went to the atoms that took their logic or were
# given up. -e draws a case's shape around the plain compile of each seed
# instead of seed 1's, and compiles each seed with its own settings (-F
# then takes the first seed's). Runs JOBS compiles at a time.
#
# `identical` compiles what holds no lock with both builds instead: every
# bundled design (designs/*.blif on every family, the native ones on their
# own) and frisc, tseng and s38417 on every family, plain and with
# --optimize, and compares the exit statuses, the BLIF and the native
# netlists written byte for byte.
#
# `cost` measures what --optimize costs with both builds, without a lock:
# the instructions callgrind counts and the peak resident memory
# (/usr/bin/time) of tseng, frisc and s38417 on BRK and s38417 on MRL
# (seed 1), and their ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fit=$root/build/release/morv-fit
peer=""
out=${TMPDIR:-/tmp}/morv-lock-figures
seeds="1 2 3"
jobs=1
families=""
abc=0
optimize=""
each_seed=0
usage="usage: $0 [-b MORV_FIT] [-B PEER_MORV_FIT] [-o OUTDIR] [-s SEEDS] [-j JOBS] [-F FAMILIES] [-a] [-O] [-e] CASE..."
while [ $# -gt 0 ]; do
  case $1 in
  -b) fit=$2; shift 2 ;;
  -B) peer=$2; shift 2 ;;
  -o) out=$2; shift 2 ;;
  -s) seeds=$2; shift 2 ;;
  -j) jobs=$2; shift 2 ;;
  -F) families=$2; shift 2 ;;
  -a) abc=1; shift ;;
  -O) optimize=--optimize; shift ;;
  -e) each_seed=1; shift ;;
  -*) echo "$usage" >&2; exit 1 ;;
  *) break ;;
  esac
done
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(BRK:4300:bench/mcnc_k4/s38417.blif:chain=50@29,31
  BRK:4300:bench/mcnc_k4/s38417.blif:chain=100@29,31 BRK:4300:bench/mcnc_k4/s38417.blif:columns=50@29,31
  BRK:4300:bench/mcnc_k4/s38417.blif:columns=100@29,31)
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
for f in "$fit" ${peer:+"$peer"}; do
  [ -x "$f" ] || { echo "$0: no morv-fit at '$f' (build Release first or pass -b)" >&2; exit 1; }
done
fit=$(absolute "$fit")
[ -z "$peer" ] || peer=$(absolute "$peer")
[ "$abc" = 0 ] || command -v berkeley-abc >/dev/null || { echo "$0: -a needs berkeley-abc" >&2; exit 1; }
out=$(mkdir -p "$out" && cd "$out" && pwd)
# shellcheck source=lib/fmax-figures.sh
source "$root/scripts/lib/fmax-figures.sh"
lib=$root/scripts/lib

# One compile in its own folder, with the FLAGS given after the design:
# writes "fmax labs" (or "exit N: error") to DIR/result. A result already
# there (of an earlier run into the same folder) stands: another build wants
# another OUTDIR.
compile_in() {
  local dir=$1 bin=$2 family=$3 period=$4 settings=$5 seed=$6 design=$7 args=()
  shift 7
  args+=("$@")
  [ ! -s "$dir/result" ] || return 0
  mkdir -p "$dir"
  [ "$period" = - ] || args+=(--clock-period "$period")
  [ "$settings" = - ] || args+=(--settings "$settings")
  if (cd "$dir" && "$bin" -v --family "$family" --seed "$seed" "${args[@]}" \
    -o out.blif --native out.txt "$design") >"$dir/log" 2>&1; then
    awk '/^morv-fit: placed / { labs = $3 } /^back-annotation / { fmax = $(NF - 2) }
         END { print fmax, labs }' "$dir/log" >"$dir/result"
  else
    echo "exit $?: $(grep -m1 'error' "$dir/log" | sed 's/^morv-fit: error: //' | cut -c1-150)" >"$dir/result"
  fi
}

# Runs the commands (one a line on standard input, as written) JOBS at a time.
run_all() { xargs -d '\n' -P "$jobs" -I{} bash -c '{}'; }
export -f compile_in

# The locked atoms outside their rectangles, of all locked, and those the
# output lost: "outside/locked lost".
check_inside() {
  python3 - "$lib" "$1" "$2" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import locked_regions
placed = locked_regions.locks_of_native(open(sys.argv[2]).read())
where = {name: (x, y, rect) for name, x, y, rect in placed if name}
outside = sum(1 for _, x, y, rect in placed if rect and not locked_regions.inside(rect, (x, y)))
locked = sum(1 for *_, rect in placed if rect)
lost = 0
for line in open(sys.argv[3]):
    if not line.startswith("locked_region="):
        continue
    name, *rect = line.split("=", 1)[1].split()
    rect = tuple(int(v) for v in rect)
    if name not in where:
        lost += 1
    elif where[name][2] != rect or not locked_regions.inside(rect, where[name][:2]):
        outside += 1
print("%d/%d %d" % (outside, locked, lost))
EOF
}

# The settings of a case, drawn into the output folder where LOCKS is a shape.
settings_of() {
  local family=$1 period=$2 design=$3 locks=$4 name=$5 seed=$6 shape count at draw settings
  case $locks in
  chain=* | columns=* | own=*) ;;
  *) absolute "$locks"; return ;;
  esac
  draw=$out/$name/plain-draw settings=$out/$name/locks.settings
  [ "$seed" = 1 ] || draw=$draw-$seed settings=$out/$name/locks-$seed.settings
  if [ -s "$settings" ]; then
    echo "$settings"
    return
  fi
  compile_in "$draw" "$fit" "$family" "$period" - "$seed" "$design"
  [ -f "$draw/out.txt" ] || { echo "$0: the plain compile of $name at seed $seed failed" >&2; exit 1; }
  shape=${locks%%=*}
  count=${locks#*=}
  at=()
  if [[ $count == *@* ]]; then
    IFS=, read -r -a at <<<"${count#*@}"
    at=(--at "${at[@]}")
    count=${count%@*}
  fi
  if [[ $count == *x* ]]; then
    at+=(--rows "${count#*x}")
    count=${count%x*}
  fi
  if [ "$shape" = own ]; then
    python3 "$lib/locked_regions.py" "$draw/out.txt" own --atoms "$count" >"$settings"
  else
    python3 "$lib/locked_regions.py" "$draw/out.txt" "$shape" --rectangles "$count" "${at[@]}" >"$settings"
  fi
  echo "$settings"
}

all_families="BRK ZEPLA TEV MRL KESTLIN RZK OBRAN UVO"

# Both builds on what holds no lock: prints each run that differs, then the
# counts; fails when one differs.
identical() {
  [ -n "$peer" ] || { echo "$0: identical needs -B PEER_MORV_FIT" >&2; exit 1; }
  local runs=() d f family flags different=0 same=0 name
  for d in "$root"/designs/*.blif "$root"/bench/mcnc_k4/{frisc,tseng,s38417}.blif; do
    for family in $all_families; do runs+=("$family $d"); done
  done
  for d in "$root"/designs/*.txt; do
    f=$(basename "$d" .txt)
    runs+=("$(tr '[:lower:]' '[:upper:]' <<<"${f##*_}") $d")
  done
  for r in "${runs[@]}"; do
    read -r family d <<<"$r"
    for flags in plain -O; do
      name=$(basename "$d")-$family-$flags
      for run in new peer; do
        bin=$fit
        [ "$run" = peer ] && bin=$peer
        printf '(mkdir -p %q && cd %q && %q -q --family %q %s -o out.blif --native out.txt %q >log 2>&1; echo $? >status)\n' \
          "$out/identical/$name/$run" "$out/identical/$name/$run" "$bin" "$family" \
          "$([ "$flags" = -O ] && echo -O)" "$d"
      done
    done
  done | run_all
  for dir in "$out"/identical/*/; do
    name=$(basename "$dir")
    if cmp -s "$dir/new/status" "$dir/peer/status" &&
      { [ "$(cat "$dir/new/status")" != 0 ] ||
        { cmp -s "$dir/new/out.blif" "$dir/peer/out.blif" && cmp -s "$dir/new/out.txt" "$dir/peer/out.txt"; }; }; then
      same=$((same + 1))
    else
      different=$((different + 1))
      echo "differs: $name (exit $(cat "$dir/new/status") against $(cat "$dir/peer/status"))"
    fi
  done
  echo "identical: $same runs the same, $different differ"
  [ "$different" = 0 ]
}
# Both builds' -O compile of each design under callgrind and under
# /usr/bin/time: instructions, peak KB and the ratios.
cost() {
  [ -n "$peer" ] || { echo "$0: cost needs -B PEER_MORV_FIT" >&2; exit 1; }
  command -v valgrind >/dev/null || { echo "$0: cost needs valgrind" >&2; exit 1; }
  local d family name run bin
  local runs=("BRK bench/mcnc_k4/tseng.blif" "BRK bench/mcnc_k4/frisc.blif" "BRK bench/mcnc_k4/s38417.blif"
    "MRL bench/mcnc_k4/s38417.blif")
  for r in "${runs[@]}"; do
    read -r family d <<<"$r"
    for run in new peer; do
      bin=$fit
      [ "$run" = peer ] && bin=$peer
      dir=$out/cost/$(basename "$d" .blif)-$family/$run
      # A count already taken (of an earlier run into the same folder) stands.
      printf '(mkdir -p %q && cd %q && { grep -qs ^summary: cg.out || valgrind --tool=callgrind --callgrind-out-file=cg.out %q -q -O --family %s --seed 1 -o out.blif %q >cg.log 2>&1; }; /usr/bin/time -f "PEAK %%M" %q -q -O --family %s --seed 1 -o out2.blif %q >time.log 2>&1)\n' \
        "$dir" "$dir" "$bin" "$family" "$root/$d" "$bin" "$family" "$root/$d"
    done
  done | run_all
  printf "%-16s %16s %16s %8s %10s %10s %8s\n" design instructions peer ratio "peak KB" peer ratio
  for r in "${runs[@]}"; do
    read -r family d <<<"$r"
    name=$(basename "$d" .blif)-$family
    local i_new i_peer m_new m_peer
    i_new=$(awk '/^summary:/ { print $2 }' "$out/cost/$name/new/cg.out")
    i_peer=$(awk '/^summary:/ { print $2 }' "$out/cost/$name/peer/cg.out")
    m_new=$(awk '/^PEAK/ { print $2 }' "$out/cost/$name/new/time.log")
    m_peer=$(awk '/^PEAK/ { print $2 }' "$out/cost/$name/peer/time.log")
    printf "%-16s %16s %16s %8.4f %10s %10s %8.4f\n" "$name" "$i_new" "$i_peer" "$(awk -v a="$i_new" -v b="$i_peer" 'BEGIN { print a / b }')" \
      "$m_new" "$m_peer" "$(awk -v a="$m_new" -v b="$m_peer" 'BEGIN { print a / b }')"
  done
}
case "${cases[*]}" in
identical) identical; exit ;;
cost) cost; exit ;;
esac

first_seed=$(echo "$seeds" | cut -d' ' -f1)
names=()
declare -A settings_file design_of family_of period_of
for c in "${cases[@]}"; do
  IFS=: read -r family period design locks <<<"$c"
  [ -n "$locks" ] || { echo "$0: a case is FAMILY:PERIOD:DESIGN:LOCKS, not '$c'" >&2; exit 1; }
  name=$(basename "$design" .blif)-$family-$(basename "${locks//[=@,]/-}" .settings)${optimize:+-O}
  mkdir -p "$out/$name"
  names+=("$name")
  design_of[$name]=$(absolute "$root/$design")
  [ -f "${design_of[$name]}" ] || design_of[$name]=$(absolute "$design")
  family_of[$name]=$family
  period_of[$name]=$period
  # Drawn once, around seed 1, unless -e: the later seeds find the file drawn.
  for seed in $seeds; do
    drawn=1
    [ "$each_seed" = 0 ] || drawn=$seed
    settings_file[$name:$seed]=$(settings_of "$family" "$period" "${design_of[$name]}" "$locks" "$name" "$drawn")
  done
done

{
  for name in "${names[@]}"; do
    for seed in $seeds; do
      for run in locked unlocked ${peer:+peer}; do
        bin=$fit settings=${settings_file[$name:$seed]}
        [ "$run" = peer ] && bin=$peer
        [ "$run" = unlocked ] && settings=-
        printf 'compile_in %q %q %q %q %q %q %q %s\n' "$out/$name/$run-$seed" "$bin" "${family_of[$name]}" \
          "${period_of[$name]}" "$settings" "$seed" "${design_of[$name]}" "$optimize"
      done
    done
    for family in $families; do
      for run in locked unlocked ${peer:+peer}; do
        bin=$fit settings=${settings_file[$name:$first_seed]}
        [ "$run" = peer ] && bin=$peer
        [ "$run" = unlocked ] && settings=-
        printf 'compile_in %q %q %q - %q 1 %q %s\n' "$out/$name/$family-$run" "$bin" "$family" "$settings" \
          "${design_of[$name]}" "$optimize"
      done
    done
  done
} | run_all

# ABC's verdict on seed 1's locked output of each case, JOBS at a time,
# into its folder's `abc` (one already there stands).
verdict_in() {
  local dir=$1 design=$2
  [ ! -s "$dir/abc" ] || return 0
  seq_verdict "$design" "$dir/out.blif" >"$dir/abc.tmp" && mv "$dir/abc.tmp" "$dir/abc"
}
export -f verdict_in seq_verdict dsec_verdict
export fit
if [ "$abc" = 1 ]; then
  for name in "${names[@]}"; do
    d=$out/$name/locked-$first_seed
    [ -f "$d/out.blif" ] && ! grep -q '^exit' "$d/result" || continue
    printf 'family=%q verdict_in %q %q\n' "${family_of[$name]}" "$d" "${design_of[$name]}"
  done | run_all
fi

field() { [ -f "$1/result" ] && cut -d' ' -f"$2" "$1/result" || echo -; }
printf "%-44s %4s %8s %8s %8s %6s %6s %10s %5s %s\n" case seed locked peer unlocked "LABs" "LABs-u" outside lost abc
for name in "${names[@]}"; do
  for seed in $seeds; do
    d=$out/$name
    inside="-" lost="-" verdict="-"
    if [ -f "$d/locked-$seed/out.txt" ] && ! grep -q '^exit' "$d/locked-$seed/result"; then
      read -r inside lost <<<"$(check_inside "$d/locked-$seed/out.txt" "${settings_file[$name:$seed]}")"
      [ "$abc" = 0 ] || [ "$seed" != "$first_seed" ] || verdict=$(cat "$d/locked-$seed/abc" 2>/dev/null || echo -)
    fi
    locked=$(cat "$d/locked-$seed/result")
    case $locked in exit*) printf "%-44s %4s %s\n" "$name" "$seed" "locked: $locked"; continue ;; esac
    printf "%-44s %4s %8s %8s %8s %6s %6s %10s %5s %s\n" "$name" "$seed" "$(field "$d/locked-$seed" 1)" \
      "$(field "$d/peer-$seed" 1)" "$(field "$d/unlocked-$seed" 1)" "$(field "$d/locked-$seed" 2)" \
      "$(field "$d/unlocked-$seed" 2)" "$inside" "$lost" "$verdict"
  done
done
[ -n "$families" ] || exit 0
echo
printf "%-44s %-8s %8s %8s %8s %10s  %s\n" case family locked peer unlocked outside refused
for name in "${names[@]}"; do
  for family in $families; do
    d=$out/$name/$family
    inside=- why=""
    for run in locked unlocked peer; do
      [ -f "$d-$run/result" ] || continue
      case $(cat "$d-$run/result") in exit*) why="$why$run: $(cat "$d-$run/result") " ;; esac
    done
    [ -f "$d-locked/out.txt" ] && ! grep -q '^exit' "$d-locked/result" &&
      inside=$(check_inside "$d-locked/out.txt" "${settings_file[$name:$first_seed]}" | cut -d' ' -f1)
    printf "%-44s %-8s %8s %8s %8s %10s  %s\n" "$name" "$family" "$(field "$d-locked" 1)" "$(field "$d-peer" 1)" \
      "$(field "$d-unlocked" 1)" "$inside" "$why"
  done
done
