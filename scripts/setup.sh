# Shared set-up for test.sh, examples/run.sh and the benchmarks (sourced, not run).

PACKAGES=(cmake make g++ libopenblas-dev libgtest-dev googletest time bc)

ensure_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if ((${#missing[@]})); then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        echo "installing: ${missing[*]}"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
    fi
}

# build_project DIR: configures (Release) and builds into DIR.
build_project() {
    local dir="$1"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

# bench_data BUILD NANIM NSNP: prints the directory of the generated benchmark population
# (one record per animal, under BENCH_DATA_DIR, default ../bench-data), generating it first
# when it is not complete.
bench_data() {
    local build="$1" nanim="$2" nsnp="$3"
    local data
    data="$(realpath -m "${BENCH_DATA_DIR:-../bench-data}")/a${nanim}_s${nsnp}"
    if [ ! -f "$data/.complete" ]; then
        echo "generating $data" >&2
        "$build/gen_population" "$data" "$nanim" "$nsnp" 1 20261215 >&2
        touch "$data/.complete"
    fi
    echo "$data"
}

# prepare_build: installs what is missing and builds into BUILD_DIR (default build); sets
# `build` to its absolute path.
prepare_build() {
    ensure_packages
    build=$(realpath -m "${BUILD_DIR:-build}")
    echo "=== building in $build"
    build_project "$build" >/dev/null
}
