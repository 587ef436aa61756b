#!/usr/bin/env bash
# Benchmark of korvat's input stage and least-squares equations on a generated population
# of 5,000 animals by 45,000 SNPs (a phases file of about 900 MB): the wall time of each
# stage, `wc -l` on the phases file and a bare dsyrk of the same size as yardsticks, and
# the peak resident memory of the run.  Builds and generates the data when needed.
#   usage: bench/bench_korvat.sh [METHOD]     (default 9: no solving)
#   BUILD_DIR       build directory (default: build)
#   BENCH_DATA_DIR  where the data sets live (default: bench-data beside the repository)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
prepare_build
data=$(bench_data "$build" 5000 45000)
"$build/bench_input" "$data" "$build/korvat" "${1:-9}"
