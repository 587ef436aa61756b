#!/usr/bin/env bash
# Benchmark of korvat on a generated population of 5,000 animals by 45,000 SNPs (a phases
# file of about 900 MB): the wall time of each stage; `wc -l` on the phases file, a bare
# dsyrk of the size of G and a bare dgesv and dpotrf of size nanim as yardsticks, with the
# ratios to them (G stage, both ways of forming G, method 0 end to end); the peak resident
# memory of the run against its bound.  Builds and generates the data when needed.  Exits 1
# when a bound is missed (bench_input names each), 2 for bad arguments.
#   usage: bench/bench_korvat.sh [METHOD [REPEATS]]   (default 0: direct inversion; 3 rounds;
#                                                      9 stops before solving)
#   BUILD_DIR       build directory (default: build)
#   BENCH_DATA_DIR  where the data sets live (default: bench-data beside the repository)
#   NANIM, NSNP     size of the population (default 5000, 45000)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
usage="bench/bench_korvat.sh [METHOD [REPEATS]]"
require_count $# 2
method=${1:-0}
repeats=${2:-3}
require_integer METHOD "$method"
require_integer REPEATS "$repeats" 1
population_size 5000 45000
source scripts/setup.sh
prepare_build
data=$(bench_data "$build" "$nanim" "$nsnp")
"$build/bench_input" "$data" "$build/korvat" "$method" "$repeats"
