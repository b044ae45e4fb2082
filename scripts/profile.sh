#!/usr/bin/env bash
# Instruction counts of one calculation under callgrind: builds build/bench,
# runs CYCLES calculations (after the warm-up) in a mode at a load and prints
# the instructions per calculation in calc and the top functions by inclusive
# and self counts.
#
# Usage: bash scripts/profile.sh MODE [LOAD [CYCLES [WORLD]]]   (LOAD 0 realistic, 1 worst case,
#        2 the bundled recording in 20 ms calculations;
#        WORLD 1 turns the world-orientation filter on, 2 runs it alone)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?usage: profile.sh MODE [LOAD [CYCLES [WORLD]]]}
load=${2:-0}
cycles=${3:-$([ "$load" = 1 ] && echo 4 || echo 512)}
world=${4:-0}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKELVRA_BUILD_BENCH=ON \
  -DKELVRA_BUILD_TESTS=OFF -DKELVRA_BUILD_TOOLS=OFF -DKELVRA_BUILD_JNI=OFF >/dev/null
cmake --build build/bench -j"${KELVRA_BENCH_JOBS:-4}" --target calc_profile >/dev/null
out=build/bench/callgrind.mode$mode.load$load.world$world.out
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect=kelvra_SensorFusion_calc \
  build/bench/bench/calc_profile "$mode" "$load" "$cycles" "$world" 2>/dev/null
total=$(callgrind_annotate "$out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
echo "instructions per calculation: $((total / cycles)) ($total over $cycles calculations)"
echo "--- inclusive"
callgrind_annotate --inclusive=yes "$out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | grep -v -e "libc" -e "below main" -e "ld-linux" | head -25
echo "--- self"
callgrind_annotate --threshold=100 "$out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | grep -v -e "PROGRAM TOTALS" -e "libc" -e "below main" -e "ld-linux" -e ":main " -e ":kelvra_SensorFusion_calc " | head -20
