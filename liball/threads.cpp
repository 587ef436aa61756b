#include "liball/threads.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string_view>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "liball/errors.hpp"

extern char** environ;

namespace liball::threads {

namespace {

// The names of the thread settings, in the order in which OpenBLAS reads them.
constexpr std::string_view openblas_setting = "OPENBLAS_NUM_THREADS";
constexpr std::string_view goto_setting = "GOTO_NUM_THREADS";
constexpr std::string_view omp_setting = "OMP_NUM_THREADS";

// The value of `name` in an environment (NAME=value entries), or nullptr.
const char* env_value(char* const* env, std::string_view name) {
    for (char* const* e = env; *e; ++e)
        if (is_setting_of(*e, name)) return *e + name.size() + 1;
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* skip_blanks(const char* text) {
    while (is_blank(*text)) ++text;
    return text;
}

// The number of decimal digits at `text`, at most `most`, in `value`; the end of the
// digits, or nullptr where there is none or the number passes `most`.
const char* read_number(const char* text, std::uint64_t most, std::uint64_t& value) {
    const char* start = text;
    value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
        if (value > most) return nullptr;
    }
    return text == start ? nullptr : text;
}

constexpr auto most_threads = static_cast<std::uint64_t>(std::numeric_limits<int>::max());

// The count of BLAS threads a setting gives as OpenBLAS reads it (as atoi would: blanks
// and a sign, then the digits, the rest ignored), or 0 for none.
int blas_count(const char* text) {
    if (!text) return 0;
    text = skip_blanks(text);
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    std::uint64_t n = 0;
    if (!read_number(text, most_threads, n) || negative) return 0;
    return static_cast<int>(n);
}

// The count of OpenMP threads a setting gives as libgomp reads it (a list of positive
// numbers separated by commas, blanks around them allowed: its first), or 0 for none.
int own_count(const char* text) {
    if (!text) return 0;
    std::uint64_t first = 0;
    for (bool is_first = true;; is_first = false) {
        text = skip_blanks(text);
        if (*text == '+') ++text;
        std::uint64_t n = 0;
        text = read_number(text, most_threads, n);
        if (!text || n == 0) return 0;
        if (is_first) first = n;
        text = skip_blanks(text);
        if (*text == '\0') return static_cast<int>(first);
        if (*text++ != ',') return 0;
    }
}

// The binary logarithm of a unit of size (B, K, M, G in either case), -1 for another.
int unit_shift(char unit) {
    switch (unit) {
        case 'b':
        case 'B': return 0;
        case 'k':
        case 'K': return 10;
        case 'm':
        case 'M': return 20;
        case 'g':
        case 'G': return 30;
        default: return -1;
    }
}

// The stack size a setting gives as libgomp reads it (a number, then a unit B, K, M or G,
// KiB without one), or 0 for none.
std::uint64_t stack_size(const char* text) {
    if (!text) return 0;
    text = skip_blanks(text);
    if (*text == '+') ++text;
    std::uint64_t n = 0;
    text = read_number(text, std::uint64_t{1} << 40, n);
    if (!text) return 0;
    text = skip_blanks(text);
    int shift = 10;  // KiB without a unit
    if (const int unit = unit_shift(*text); unit >= 0) {
        shift = unit;
        ++text;
    }
    if (*skip_blanks(text) != '\0') return 0;
    const std::uint64_t bytes = n << shift;
    return (bytes >> shift) == n && bytes >= least_own_stack ? bytes : 0;
}

int processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// Whether a region of `bytes` that holds nothing can be mapped now (it is given back).
bool can_map(std::uint64_t bytes) {
    void* region =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return false;
    munmap(region, bytes);
    return true;
}

// The count OpenMP had before hold_own_threads put it on one thread, 0 when not held.
int held_from = 0;

void set_own_threads([[maybe_unused]] int n) {
#ifdef _OPENMP
    omp_set_num_threads(n);
#endif
}

// Starts the team of OpenMP threads; they stay for the later loops, their stacks with them.
void start_team() {
#ifdef _OPENMP
    // (A region with an empty body would be left out by the compiler.)
    int started = 0;
#pragma omp parallel reduction(+ : started)
    started += 1;
    static_cast<void>(started);
#endif
}

}  // namespace

Counts fit_to_address_space(Counts wanted, std::uint64_t free_space, Stacks stacks) {
    require_contract(wanted.blas >= 1 && wanted.own >= 1, "fit_to_address_space: wanted",
                     wanted.blas, "BLAS and", wanted.own, "own threads, not at least 1 of each");
    const std::uint64_t room = free_space / thread_share;
    const std::uint64_t per_blas = blas_work_space + stacks.blas;
    const std::uint64_t extra_blas =
        std::min<std::uint64_t>(room / per_blas, static_cast<std::uint64_t>(wanted.blas - 1));
    const std::uint64_t left = room - extra_blas * per_blas;
    const std::uint64_t extra_own = std::min<std::uint64_t>(
        left / std::max<std::uint64_t>(stacks.own, 1), static_cast<std::uint64_t>(wanted.own - 1));
    return {1 + static_cast<int>(extra_blas), 1 + static_cast<int>(extra_own)};
}

Counts requested_in(char* const* env) {
    const int cpus = processors();
    int blas = 0;
    for (const std::string_view name : {openblas_setting, goto_setting, omp_setting})
        if (blas == 0) blas = blas_count(env_value(env, name));
    const int own = own_count(env_value(env, omp_setting));
    return {blas > 0 ? blas : cpus, own > 0 ? own : cpus};
}

Counts requested() { return requested_in(environ); }

Stacks stacks_in(char* const* env) {
    std::uint64_t own = stack_size(env_value(env, "OMP_STACKSIZE"));
    if (own == 0) own = stack_size(env_value(env, "GOMP_STACKSIZE"));
    return {thread_stack(), own > 0 ? own : thread_stack()};
}

Stacks stacks() { return stacks_in(environ); }

bool is_setting_of(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

bool is_thread_setting(std::string_view entry) {
    return is_setting_of(entry, openblas_setting) || is_setting_of(entry, goto_setting) ||
           is_setting_of(entry, omp_setting);
}

std::uint64_t address_space_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
    return r.rlim_cur;
}

std::uint64_t thread_stack() {
    rlimit r{};
    if (getrlimit(RLIMIT_STACK, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur > 0)
        return r.rlim_cur;
    return default_stack;
}

// The limit counts every mapping, so the largest region that can be mapped is what it
// leaves free.  A binary search over whole pages: `fits` can be mapped, `too_many` not.
std::uint64_t free_address_space(std::uint64_t limit) {
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t fits = 0, too_many = limit / page + 1;
    while (too_many - fits > 1) {
        const std::uint64_t pages = fits + (too_many - fits) / 2;
        (can_map(pages * page) ? fits : too_many) = pages;
    }
    return fits * page;
}

void fit_own_threads(std::uint64_t held_later) {
    const std::uint64_t limit = address_space_limit();
    if (limit == 0) return;
    const Counts wanted{1, held_from > 0 ? held_from : own_threads()};
    const std::uint64_t free_space = free_address_space(limit);
    const std::uint64_t left = free_space > held_later ? free_space - held_later : 0;
    set_own_threads(fit_to_address_space(wanted, left, stacks()).own);
    held_from = 0;
    start_team();
}

void hold_own_threads() {
    if (address_space_limit() == 0 || held_from > 0) return;
    held_from = own_threads();
    set_own_threads(1);
}

int own_threads() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

}  // namespace liball::threads
