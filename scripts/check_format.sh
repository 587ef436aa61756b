#!/usr/bin/env bash
# Checks that every tracked C++ source and header is laid out as .clang-format says, with
# the packaged clang-format; fails naming each file that is not (and how many places in it
# differ).  `clang-format --dry-run FILE` shows the places.
#   scripts/check_format.sh          check
#   scripts/check_format.sh --fix    format the files that are not, in place
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
case "$*" in
    "") fix=false ;;
    --fix) fix=true ;;
    *)
        echo "check_format.sh: expected no argument or --fix, given: $*" >&2
        exit 2
        ;;
esac
ensure_packages clang-format

mapfile -d '' -t files < <(git ls-files -z '*.cpp' '*.hpp')
if ((${#files[@]} == 0)); then
    echo "check_format.sh: no tracked C++ files (not a git checkout?)" >&2
    exit 1
fi
echo "=== format: checking ${#files[@]} C++ files ($(clang-format --version))"
status=0
report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) || status=$?
if ((status == 0)); then
    echo "=== format: every file as .clang-format has it"
    exit 0
fi

# Every place that differs is a line "FILE:LINE:COLUMN: error: code should be
# clang-formatted".  Any other failure (a bad .clang-format, a file that cannot be read) is
# shown as clang-format gives it: in the run over all files when no file differs, else in
# a run over the files that do not.
declare -A differs=()
unformatted=()
while read -r count file; do
    differs[$file]=1
    unformatted+=("$file")
    printf '%6d places  %s\n' "$count" "$file"
done < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' \
    <<<"$report" | uniq -c)
if ((${#unformatted[@]} == 0)); then
    echo "$report" >&2
    echo "=== format: clang-format failed (status $status)" >&2
    exit 1
fi
others=()
for file in "${files[@]}"; do [ -n "${differs[$file]:-}" ] || others+=("$file"); done
if ((${#others[@]})) && ! clang-format --dry-run -Werror "${others[@]}" >/dev/null; then
    echo "=== format: clang-format failed" >&2
    exit 1
fi

if $fix; then
    clang-format -i "${unformatted[@]}"
    echo "=== format: the ${#unformatted[@]} files above formatted in place"
else
    echo "=== format: the ${#unformatted[@]} files above are not as .clang-format has them;" \
        "scripts/check_format.sh --fix formats them" >&2
    exit 1
fi
