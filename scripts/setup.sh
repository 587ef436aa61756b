# Shared set-up for test.sh, scripts/*.sh, examples/run.sh and the benchmarks (sourced, not run).

# clang, libclang-rt-dev (libFuzzer and the sanitizer runtimes for clang) and libomp-dev
# serve the fuzz build; g++ builds everything else, the sanitized build included;
# clang-format checks the layout of the sources.
PACKAGES=(cmake make g++ libopenblas-dev libgtest-dev googletest time bc
          clang libclang-rt-dev libomp-dev clang-format)

# ensure_packages [PACKAGE...]: installs those of the packages (default: all of PACKAGES)
# that are missing.
ensure_packages() {
    local wanted=("$@") missing=()
    ((${#wanted[@]})) || wanted=("${PACKAGES[@]}")
    for p in "${wanted[@]}"; do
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

# configure_project DIR [CMAKE OPTION...]: configures a Release build in DIR.  Warnings are
# errors when GP_WERROR=ON is in the environment (as CI sets it), else they are not.
configure_project() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DGP_WERROR="${GP_WERROR:-OFF}" "$@"
}

compile_project() {
    cmake --build "$1" -j "$(nproc)"
}

# build_project DIR [CMAKE OPTION...]: configures and builds into DIR, the build's whole
# output (not the configuring's) on standard output.
build_project() {
    configure_project "$@" >/dev/null || return
    compile_project "$1"
}

# build_logged WHAT DIR [CMAKE OPTION...]: configures and builds into DIR with the whole
# output in DIR/build.log.  Standard output gets a line naming WHAT, DIR and the log, then
# as the build goes on a line for each target built (with cmake's percentage) and every
# warning.  When a step fails, the log's last 40 lines go to standard error; status 1.
build_logged() {
    local what="$1" dir="$2"
    shift 2
    local log="$dir/build.log"
    mkdir -p "$dir"
    echo "=== $what in $dir (log: $log)"
    if ! (set -o pipefail
          { configure_project "$dir" "$@" && compile_project "$dir"; } 2>&1 | tee "$log" |
              progress_lines); then
        echo "=== $what in $dir failed; the last 40 lines of $log:" >&2
        tail -n 40 "$log" >&2
        return 1
    fi
}

# progress_lines: of a build's output, the lines that show how far it has come and the
# warnings.
progress_lines() {
    grep --line-buffered -E '^\[ *[0-9]+%\] Built target |warning:|^CMake Warning' || true
}

# sanitizer_env [LOG_DIR]: settings for sanitized runs.  The first report ends the process
# with abort() (a signal, never an exit status that a test could take for an expected one).
# With LOG_DIR every report goes to a file there instead of standard error, so that a
# caller can check afterwards that there was none (see no_sanitizer_reports).
sanitizer_env() {
    local logs="${1:-}" asan_log="" ubsan_log=""
    if [ -n "$logs" ]; then
        mkdir -p "$logs"
        asan_log=":log_path=$logs/asan"
        ubsan_log=":log_path=$logs/ubsan"
    fi
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1$asan_log"
    export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1$ubsan_log"
}

# no_sanitizer_reports DIR: fails, printing them, if any sanitizer report was written.  Every
# report has an ERROR or "runtime error" line; warnings (an allocation that failed) do not.
no_sanitizer_reports() {
    local logs="$1" pattern='ERROR: [A-Za-z]+Sanitizer|runtime error:'
    compgen -G "$logs/*" >/dev/null || return 0
    grep -qE "$pattern" "$logs"/* || return 0
    echo "sanitizer reports:" >&2
    grep -lE "$pattern" "$logs"/* | while IFS= read -r f; do cat "$f" >&2; done
    return 1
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
    build_logged build "$build"
}
