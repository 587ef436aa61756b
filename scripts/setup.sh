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
