# Shared by the benchmark scripts (sourced, not run): argument checks, and the bounds and
# failures of a run, each named on its own line at the end, which then exits 1.
# A script sets `usage` (its synopsis) before it checks its arguments.

# usage_error TEXT: the script's name, TEXT and its usage on standard error; status 2.
usage_error() {
    echo "$(basename "$0"): $1" >&2
    echo "usage: $usage" >&2
    exit 2
}

# require_count N MOST: at most MOST arguments (N is the number given).
require_count() {
    (($1 <= $2)) || usage_error "expected $( (($2)) && echo "at most $2" || echo no) arguments, given $1"
}

# require_integer NAME VALUE [LEAST]: VALUE is a whole integer, LEAST or more when given.
require_integer() {
    [[ $2 =~ ^-?[0-9]+$ ]] || usage_error "$1 must be an integer, not \"$2\""
    [ -z "${3:-}" ] || (($2 >= $3)) || usage_error "$1 must be at least $3, not $2"
}

# population_size NANIM NSNP: sets nanim and nsnp, the size of the population, from the
# variables NANIM and NSNP (the arguments their defaults), each a whole integer of at least 1.
population_size() {
    nanim=${NANIM:-$1}
    nsnp=${NSNP:-$2}
    require_integer NANIM "$nanim" 1
    require_integer NSNP "$nsnp" 1
}

problems=()

# at_most WHAT MEASURED BOUND: true when MEASURED is a number no greater than BOUND; a
# missed bound (or a value that is not a number) is kept for end_status.
at_most() {
    if [[ $2 =~ ^[0-9.eE+-]+$ ]] && awk -v m="$2" -v b="$3" 'BEGIN { exit !(m + 0 <= b + 0) }'; then
        return 0
    fi
    problems+=("OVER THE BOUND: $1 = ${2:-(not measured)}, bound $3")
    return 1
}

# run_failed TEXT: a part of the benchmark that did not run through, kept for end_status.
run_failed() {
    problems+=("FAILED: $1")
}

# end_status: a line for each missed bound and failure; status 1 when there was one.
end_status() {
    local p
    for p in "${problems[@]}"; do echo "$p"; done
    ((${#problems[@]} == 0))
}
