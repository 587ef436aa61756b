#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds everything into BUILD_DIR
# (default build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
ensure_packages
build=$(realpath -m "${BUILD_DIR:-build}")
build_project "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
