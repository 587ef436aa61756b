#!/usr/bin/env bash
# The main job: builds the project if needed, generates an example population in
# scratch/example and runs korvat on it by each solving method in turn, answering its
# prompts, then pellum on a data set with one record per animal.
#   BUILD_DIR    build directory (default: build)
#   EXAMPLE_DIR  scratch directory (default: scratch/example)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
prepare_build
scratch=$(realpath -m "${EXAMPLE_DIR:-scratch/example}")

nanim=300
nsnp=2000
solutions=(solutions.inv solutions.gmc solutions.gmc.hennonsym solutions.gmc.hen)

echo "=== example population: $nanim animals, $nsnp SNPs, 0 to 3 records per animal"
"$build/gen_population" "$scratch/korvat" "$nanim" "$nsnp" 0-3 2026
cd "$scratch/korvat"
for method in 0 1 2 3; do
    echo
    echo "=== korvat, method $method (in $scratch/korvat)"
    rm -f "${solutions[$method]}"
    status=0
    printf '%s\n%s\n' "$nsnp" "$method" | "$build/korvat" || status=$?
    echo
    [ "$status" -eq 0 ] || echo "(korvat ended with status $status)"
    if [ "$method" -eq 0 ] && [ -f inbreeding ]; then
        echo "--- head of inbreeding (the diagonal of G)"
        head -n 3 inbreeding
    fi
    if [ -f "${solutions[$method]}" ]; then
        echo "--- head of ${solutions[$method]}"
        head -n 5 "${solutions[$method]}"
    fi
done

if [ -x "$build/pellum" ]; then
    echo
    echo "=== example population for pellum: one record per animal"
    "$build/gen_population" "$scratch/pellum" "$nanim" "$nsnp" 1 2026
    cd "$scratch/pellum"
    echo "=== pellum (in $scratch/pellum)"
    rm -f solutions.snp solutions.anim
    status=0
    printf '%s\n' "$nsnp" | "$build/pellum" || status=$?
    echo
    [ "$status" -eq 0 ] || echo "(pellum ended with status $status)"
    for f in solutions.snp solutions.anim; do
        if [ -f "$f" ]; then
            echo "--- head of $f"
            head -n 5 "$f"
        fi
    done
fi
