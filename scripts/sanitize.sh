#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into BUILD_DIR
# (default build-asan) and runs the whole test suite there.  Fails on a failing test and
# on any sanitizer report, also one from a program that a test ran.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
ensure_packages
build=$(realpath -m "${BUILD_DIR:-build-asan}")
build_logged "sanitized build" "$build" -DGP_SANITIZE=ON
logs="$build/sanitizer-reports"
rm -rf "$logs"
sanitizer_env "$logs"
# An allocation that cannot be served returns null (from malloc, calloc and nothrow new), as
# without the sanitizer, so that the code's own out-of-memory handling is what is tested.
export ASAN_OPTIONS="$ASAN_OPTIONS:allocator_may_return_null=1"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=$?
no_sanitizer_reports "$logs" || status=1
exit "$status"
