#!/usr/bin/env bash
# morv-cosim against its oracle: the optimised compile of a sequential design
# (registers moved, logic remapped) agrees with it over 10,000 cycles, and
# the design with one cube of its next-state logic changed does not, with
# the cycle and output named; nor does the design with one latch moved to
# the falling edge (which ABC's sequential check, taking every latch on one
# clock, proves equal), named after the clock's rise, while that design's
# own optimised compile agrees with it. A missing file and an option
# without its value are errors of exit status 1.
set -euo pipefail
fit=$1 cosim=$2 design=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$fit" --family BRK -q --optimize --aux-dir "$work/aux" -o "$work/opt.blif" "$design" >"$work/fit.log"
grep -q '^\.latch' "$work/opt.blif"
[ "$("$cosim" --family BRK "$design" "$work/opt.blif")" = "agree over 10000 cycles" ]
# One next-state cube of s27 made to read the opposite value of n_n42.
sed 's/^-0---1 1$/-0---0 1/' "$design" >"$work/changed.blif"
! cmp -s "$design" "$work/changed.blif"
answer=$("$cosim" --family BRK --seed 7 "$design" "$work/changed.blif") && exit 1
[[ $answer =~ ^differ:\ first\ difference\ at\ cycle\ [0-9]+\ on\ output\ s27_out(\ after\ the\ (rise|fall)\ of\ clock)?$ ]]
# The first latch on the falling edge of the same clock.
sed '0,/^\.latch\(.*\) re clock/s//.latch\1 fe clock/' "$design" >"$work/falling.blif"
[ "$(grep -c ' fe clock' "$work/falling.blif")" -eq 1 ]
answer=$("$cosim" --family BRK "$design" "$work/falling.blif") && exit 1
[[ $answer =~ ^differ:\ first\ difference\ at\ cycle\ [0-9]+\ on\ output\ s27_out\ after\ the\ rise\ of\ clock$ ]]
"$fit" --family BRK -q --optimize --aux-dir "$work/aux2" -o "$work/falling_opt.blif" "$work/falling.blif" >"$work/fit2.log"
grep -q ' fe clock' "$work/falling_opt.blif"
[ "$("$cosim" --family BRK "$work/falling.blif" "$work/falling_opt.blif")" = "agree over 10000 cycles" ]
set +e
"$cosim" --family BRK "$design" "$work/none.blif" 2>"$work/err"
[ $? -eq 1 ] && grep -q "none.blif" "$work/err" || exit 1
"$cosim" "$design" "$work/opt.blif" --family 2>"$work/err"
[ $? -eq 1 ] && grep -q "^morv-cosim: --family needs a value$" "$work/err"
