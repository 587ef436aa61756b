#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into BUILD_DIR (default build-fuzz) and runs each for SECONDS (default 60), all at once.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 3600 korvat_input_fuzz
# Each target starts from its seed corpus fuzz/corpus/TARGET and keeps what it finds in
# BUILD_DIR/corpus/TARGET for the next run.  A crash, a sanitizer report or a harness check
# that fails ends the target; its input is saved as BUILD_DIR/crashes/TARGET-crash-*, and
# the script fails.  Re-run one input with: BUILD_DIR/TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
seconds="${1:-60}"
shift || true
ensure_packages
build=$(realpath -m "${BUILD_DIR:-build-fuzz}")
CC=clang CXX=clang++ build_logged "fuzz build" "$build" -DGP_FUZZ=ON

targets=("$@")
if ((${#targets[@]} == 0)); then
    for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

sanitizer_env
# A smaller quarantine than the default keeps each fuzzer's memory modest.
export ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=64"
export OPENBLAS_NUM_THREADS=1
mkdir -p "$build/crashes"
seeds=$(realpath fuzz/corpus)
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    echo "=== fuzzing $t for ${seconds} s"
    # -max_len and -rss_limit_mb bound the work and memory of one input; -timeout only
    # catches a run that hangs (a long solve is not a finding).
    "$build/$t" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1536 -timeout=120 \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" \
        "$build/corpus/$t" "$seeds/$t" >"$build/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
        echo "--- $t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" || true)"
    else
        status=1
        echo "--- $t FAILED; the end of $build/$t.log:"
        tail -n 60 "$build/$t.log"
    fi
done
exit "$status"
