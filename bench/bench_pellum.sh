#!/usr/bin/env bash
# End-to-end benchmark of pellum: runs it on a data set with one record per animal and
# reports the stage times, the iterations, the time per iteration, the wall time against
# the bound of 3 s and against 3 times `wc -l` on its phases file (best of 3, the file in
# the page cache), and the peak resident memory against the bound of one byte per
# genotype (nanim*nsnp bytes) + 150 MB; then times one solver iteration on the one-byte
# sums against two bare dgemv on the 8-byte matrix of the same size (bench_pellum_iteration,
# whose bound is half the time of the two dgemv).  Exits 1 when a bound is missed, naming
# each, 2 for bad arguments.
#
# usage: bench/bench_pellum.sh
#   BUILD_DIR       build directory (default: build)
#   BENCH_DATA_DIR  where the data sets live (default: bench-data beside the repository)
#   NANIM, NSNP     size of the population (default 5000, 45000)
# Builds and generates the data set (one record per animal) when needed; the run happens in
# a fresh directory with the inputs linked in.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
usage="bench/bench_pellum.sh"
require_count $# 0
population_size 5000 45000
source scripts/setup.sh
prepare_build
data=$(bench_data "$build" "$nanim" "$nsnp")
pellum="$build/pellum"

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_pellum.XXXXXX")
trap 'rm -rf "$work"' EXIT
for f in phases_tevo freq_tevo perf_tevo; do ln -s "$data/$f" "$work/$f"; done

nsnp=$(wc -l < "$data/freq_tevo")
nanim=$(( $(wc -l < "$data/phases_tevo") / 2 ))
nrec=$(wc -l < "$data/perf_tevo")
echo "data: $data ($nanim animals, $nsnp SNPs, $nrec records)"

# The yardstick: wc -l on the phases file, the shortest of 3 runs after one that fills
# the page cache.
wc -l "$data/phases_tevo" >/dev/null
wc_s=$(for r in 1 2 3; do
           /usr/bin/time -f %e wc -l "$data/phases_tevo" 2>&1 >/dev/null
       done | sort -n | head -n 1)
[ "$wc_s" != "0.00" ] || wc_s=0.01  # below the resolution of time
wc_bound=3.0

# Every output line with the seconds since the start in front of it.
start=$(date +%s.%N)
(cd "$work" && echo "$nsnp" | /usr/bin/time -v -o time.txt "$pellum") |
    while IFS= read -r line; do
        printf '%8.2f  %s\n' "$(echo "$(date +%s.%N) - $start" | bc)" "$line"
    done > "$work/stamped.txt"
sed -n '1,12p' "$work/stamped.txt"
echo "  ..."
tail -n 2 "$work/stamped.txt"

stamp_of() { grep -m1 -- "$1" "$work/stamped.txt" | awk '{print $1}'; }
solve_start=$(stamp_of "variance of genomic effects")
end_line=$(grep -- " iterations,   convergence criterion=" "$work/stamped.txt")
solve_end=$(echo "$end_line" | awk '{print $1}')
k=$(echo "$end_line" | awk '{print $2}')
iterations=$(( k > 100000 ? 100000 : k ))
# The end-to-end time and the memory from runs of their own, the shortest of 3: the stamped
# run above starts two processes for each line it shows, which take cores from pellum.
seconds_of() { awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}'; }
elapsed_s="" peak_kb=0
for r in 1 2 3; do
    (cd "$work" && echo "$nsnp" | /usr/bin/time -v -o time.txt "$pellum" >/dev/null)
    s=$(grep "Elapsed (wall clock)" "$work/time.txt" | awk '{print $NF}' | seconds_of)
    kb=$(grep "Maximum resident set size" "$work/time.txt" | awk '{print $NF}')
    if [ -z "$elapsed_s" ] || [ "$(echo "$s < $elapsed_s" | bc)" = 1 ]; then elapsed_s=$s; fi
    ((kb > peak_kb)) && peak_kb=$kb
done
time_bound_s=3
bound_kb=$(( (nanim * nsnp + 150 * 1024 * 1024) / 1024 ))

echo
echo "iterations:           $iterations"
echo "solve (with set-up):  $(echo "$solve_end - $solve_start" | bc) s"
echo "time per iteration:   $(echo "scale=4; ($solve_end - $solve_start) / $iterations" | bc) s (set-up included)"
echo "end to end:           $elapsed_s s (bound $time_bound_s s)"
at_most "pellum end to end (s)" "$elapsed_s" "$time_bound_s" && echo "time: within the bound"
wc_ratio=$(echo "scale=2; $elapsed_s / $wc_s" | bc)
echo "wc -l phases file:    $wc_s s; end to end / wc -l = $wc_ratio (bound $wc_bound)"
at_most "pellum end to end / wc -l" "$wc_ratio" "$wc_bound" && echo "against wc -l: within the bound"
echo "peak resident memory: $((peak_kb / 1024)) MB (bound $((bound_kb / 1024)) MB)"
at_most "pellum peak resident memory (kB)" "$peak_kb" "$bound_kb" && echo "memory: within the bound"
echo "solutions.snp:  $(wc -l < "$work/solutions.snp") lines; solutions.anim: $(wc -l < "$work/solutions.anim") lines"
head -n 3 "$work/solutions.anim"

echo
"$build/bench_pellum_iteration" "$nrec" "$((nsnp + 1))" ||
    run_failed "bench_pellum_iteration ended with status $? (its own line above says why)"

echo
end_status
