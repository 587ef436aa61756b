#!/usr/bin/env bash
# Runs korvat (methods 0 and 3, or METHODS) and pellum on a generated population under a sweep of
# address-space limits (prlimit --as), with the thread variables unset, 1 and 8, each
# started directly, without /proc (a mount namespace of its own, where the machine allows
# it) and through the dynamic loader, each run under a time-out of 60 s.  Prints a table
# of the exit status of each run and how often the program started again (execve counted
# with strace), then every distinct first line of standard error.  Judged: status 0 or 3
# (127, the loader's, only below 46 MB), every message of status 3 led by the program's
# name, no time-out, signal, library message or other status; korvat starts again at most
# once, pellum and a program of one's own on the libraries (build/library_user, when
# built, at 4000 MB) never.  Exits 1 naming each run that fails, 2 for bad arguments.
# Prints the number of runs and their expected duration first: with the defaults about
# 300 runs, some 5 minutes on an idle machine of 8 cores and over 10 on a busy one.  The
# work directory is removed at the end, also when the script is stopped (SIGINT, SIGTERM).
#
# usage: bench/memory_limit_sweep.sh
#   BUILD_DIR      build directory (default: build)
#   NANIM, NSNP    size of the population (default 2500, 3000; one record per animal)
#   LIMITS         the limits in MB of 1000 KiB, as `ulimit -v` counts them (default
#                  "45.1 45.2 46 60 100 150 250 400 600 1000 4000")
#   METHODS        korvat's solving methods (default "0 3")
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
usage="bench/memory_limit_sweep.sh"
require_count $# 0
population_size 2500 3000
read -r -a limits <<< "${LIMITS:-45.1 45.2 46 60 100 150 250 400 600 1000 4000}"
read -r -a methods <<< "${METHODS:-0 3}"
for m in "${methods[@]}"; do require_integer METHODS "$m" 0; done
source scripts/setup.sh
prepare_build
command -v strace >/dev/null || usage_error "needs strace to count the starts"

work=$(mktemp -d "${TMPDIR:-/tmp}/memory_limit_sweep.XXXXXX")
remove_work() { rm -rf "$work"; }
trap remove_work EXIT
trap 'remove_work; exit 130' INT
trap 'remove_work; exit 143' TERM
"$build/gen_population" "$work/data" "$nanim" "$nsnp" 1 7 >/dev/null
loader=$(readelf -l "$build/korvat" | sed -n 's/.*program interpreter: \(.*\)]$/\1/p')
settings=(unset 1 8)
starts=(directly no-proc loader)
if ! unshare -m sh -c 'umount /proc' 2>/dev/null; then
    echo "no mount namespace here: the runs without /proc are left out"
    starts=(directly loader)
fi

# limit_bytes MB: the limit in bytes (MB thousands of KiB).
limit_bytes() { awk -v mb="$1" 'BEGIN { printf "%d", mb * 1000 * 1024 }'; }

# run_one PROGRAM INPUT SETTING START MB: runs the program in a fresh directory beside the
# inputs and prints "status starts"; its standard error is left in $work/err.
run_one() {
    local program="$1" input="$2" setting="$3" start="$4" bytes dir
    bytes=$(limit_bytes "$5")
    dir=$(mktemp -d "$work/run.XXXXXX")
    ln -s "$work"/data/* "$dir/"
    local -a env_cmd=(env -u OPENBLAS_NUM_THREADS -u GOTO_NUM_THREADS -u OMP_NUM_THREADS)
    [ "$setting" = unset ] || env_cmd+=("OPENBLAS_NUM_THREADS=$setting" "OMP_NUM_THREADS=$setting")
    local -a cmd
    case $start in
        directly) cmd=(prlimit --as="$bytes" "$program") ;;
        loader) cmd=(prlimit --as="$bytes" "$loader" "$program") ;;
        no-proc) cmd=(unshare -m sh -c 'umount /proc && exec "$@"' sh
                      prlimit --as="$bytes" "$program") ;;
    esac
    local status=0
    (cd "$dir" && printf "$input" | timeout -s KILL 60 strace -f -qq --seccomp-bpf -e trace=execve \
        -o "$work/trace" "${env_cmd[@]}" "${cmd[@]}" >/dev/null 2>"$work/err") || status=$?
    # Every start of the program: an execve of it, of /proc/self/exe or of the loader that
    # succeeded.
    local started
    started=$(grep -cE "execve\(\"($program|/proc/self/exe|$loader)\".* = 0$" "$work/trace" || true)
    rm -rf "$dir"
    echo "$status $started"
}

# judge NAME MB STATUS STARTS MOST_STARTS: keeps a failure of the run for end_status.
judge() {
    local name="$1" mb="$2" status="$3" started="$4" most="$5" first
    first=$(head -n 1 "$work/err")
    local program=${name%% *}
    case $status in
        0) [ ! -s "$work/err" ] || run_failed "$name at $mb MB: status 0 with a message: $first" ;;
        3) [[ $first == "$program: "* ]] && (($(wc -l < "$work/err") == 1)) ||
               run_failed "$name at $mb MB: status 3 without a message of its own: $first" ;;
        127) awk -v mb="$mb" 'BEGIN { exit !(mb < 46) }' ||
                 run_failed "$name at $mb MB: the loader's status 127: $first" ;;
        *) run_failed "$name at $mb MB: status $status: $first" ;;
    esac
    ((started <= most)) || run_failed "$name at $mb MB: started $started times"
    # The first line of each message, with the limit and counts made general.
    [ -z "$first" ] || echo "$first" | sed -E 's/[0-9][0-9.]*/N/g' >> "$work/messages"
}

cases=()
for m in "${methods[@]}"; do cases+=("korvat $m|$build/korvat|$nsnp\n$m\n|2"); done
cases+=("pellum|$build/pellum|$nsnp\n|1")
runs=$((${#cases[@]} * ${#limits[@]} * ${#settings[@]} * ${#starts[@]}))
# About a second a run at 2,500 x 3,000 on an idle machine, measured; far more when busy.
echo "$runs runs: about $(((runs + 59) / 60)) min on an idle machine, over twice that on a busy one"
echo "population: $nanim animals, $nsnp SNPs; each cell: exit status/starts (1 = no second start)"
printf '%-9s %6s' "" "MB"
for s in "${settings[@]}"; do for st in "${starts[@]}"; do printf ' %13s' "$s,$st"; done; done
echo
for c in "${cases[@]}"; do
    IFS='|' read -r name program input most <<< "$c"
    for mb in "${limits[@]}"; do
        printf '%-9s %6s' "$name" "$mb"
        for s in "${settings[@]}"; do
            for st in "${starts[@]}"; do
                read -r status started < <(run_one "$program" "$input" "$s" "$st" "$mb")
                judge "$name $s $st" "$mb" "$status" "$started" "$most"
                printf ' %13s' "$status/$started"
            done
        done
        echo
    done
done
if [ -x "$build/library_user" ]; then
    for s in unset 8; do
        read -r status started < <(run_one "$build/library_user" "$nsnp\n0\n" "$s" directly 4000)
        echo "library_user $s at 4000 MB: status $status, started $started time(s)"
        ((started == 1)) || run_failed "library_user $s at 4000 MB: started $started times"
    done
fi
echo "messages (numbers as N):"
sort "$work/messages" 2>/dev/null | uniq -c | sed 's/^/  /'
end_status
