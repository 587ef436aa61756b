#!/usr/bin/env bash
# Benchmark of korvat's four solving methods on a generated population of 5,000 animals by
# 45,000 SNPs, one record per animal: for each method the wall time at which each output
# line appears (so the time of every stage and of the solve), the solver's iteration line
# and the peak resident memory against the bound 8*nanim*nsnp + 3*8*neq^2 + 100 MB.
# Builds and generates the data when needed (never inside the repository).
#   usage: bench/bench_korvat_methods.sh [METHOD...]     (default: 0 1 2 3)
#   BUILD_DIR       build directory (default: build)
#   BENCH_DATA_DIR  where the data sets live (default: bench-data beside the repository)
#   NANIM, NSNP     size of the population (default 5000, 45000)
# Exits 1 when a method's memory is over the bound or korvat fails, naming each; 2 for bad
# arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
usage="bench/bench_korvat_methods.sh [METHOD...]"
methods=("$@")
((${#methods[@]})) || methods=(0 1 2 3)
for m in "${methods[@]}"; do require_integer METHOD "$m"; done
population_size 5000 45000
source scripts/setup.sh
prepare_build
data=$(bench_data "$build" "$nanim" "$nsnp")

# Each run in a scratch directory of its own, the input files linked in.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in phases_tevo_korvat freq_tevo perf_tevo; do ln -s "$data/$f" "$work/$f"; done

bound_mb=$(((nanim * nsnp + 4 * 8 * nanim * nanim) / 1000000 + 150))
echo "korvat on $nanim animals x $nsnp SNPs ($data); threads: ${OPENBLAS_NUM_THREADS:-all}"
for m in "${methods[@]}"; do
    echo
    echo "== method $m (seconds since start, then the line; round lines omitted)"
    start=${EPOCHREALTIME/./}
    rm -f "$work/status"
    (cd "$work" && printf '%s\n%s\n' "$nsnp" "$m" |
        /usr/bin/time -f '%M' -o "$work/rss" "$build/korvat" || echo "$?" > "$work/status") |
        while IFS= read -r line; do
            [[ $line == round* ]] && continue
            us=$((${EPOCHREALTIME/./} - start))
            printf '%5d.%02d  %.110s\n' $((us / 1000000)) $((us / 10000 % 100)) "$line"
        done
    us=$((${EPOCHREALTIME/./} - start))
    printf '%5d.%02d  (end of the run)\n' $((us / 1000000)) $((us / 10000 % 100))
    [ ! -s "$work/status" ] || run_failed "method $m: korvat ended with status $(cat "$work/status")"
    rss_mb=$(($(tail -1 "$work/rss") * 1024 / 1000000))
    within=within
    at_most "method $m peak resident memory (MB)" "$rss_mb" "$bound_mb" || within=OVER
    echo "peak resident memory: $rss_mb MB (bound $bound_mb MB: $within)"
done

# Agreement of the methods: each solutions file against the first one, the mean as a
# relative difference, the animal values as the 2-norm of the difference over the 2-norm.
echo
files=()
for f in solutions.inv solutions.gmc solutions.gmc.hennonsym solutions.gmc.hen; do
    [ -e "$work/$f" ] && files+=("$work/$f")
done
for f in "${files[@]:1}"; do
    paste "${files[0]}" "$f" | awk -v a="$(basename "${files[0]}")" -v b="$(basename "$f")" '
        NR == 1 { mean = ($5 - $2) / $2; next }
        { d += ($5 - $2) ^ 2; n += $2 ^ 2 }
        END { printf "%s vs %s: mean %.2e, animals %.2e\n", b, a, mean, sqrt(d / n) }'
done

echo
end_status
