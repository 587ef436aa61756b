#include "liball/threads.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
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

// The positive count that a setting starts with ("4" or "4,2" give 4), or 0 for none.
int leading_count(const char* text) {
    if (!text) return 0;
    int n = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, ec] = std::from_chars(text, end, n);
    return ec == std::errc() && rest != text && n > 0 ? n : 0;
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

Counts fit_to_address_space(Counts wanted, std::uint64_t free_space, std::uint64_t stack) {
    require_contract(wanted.blas >= 1 && wanted.own >= 1, "fit_to_address_space: wanted",
                     wanted.blas, "BLAS and", wanted.own, "own threads, not at least 1 of each");
    const std::uint64_t room = free_space / thread_share;
    const std::uint64_t per_blas = blas_work_space + stack;
    const std::uint64_t extra_blas =
        std::min<std::uint64_t>(room / per_blas, static_cast<std::uint64_t>(wanted.blas - 1));
    const std::uint64_t left = room - extra_blas * per_blas;
    const std::uint64_t extra_own = std::min<std::uint64_t>(
        left / std::max<std::uint64_t>(stack, 1), static_cast<std::uint64_t>(wanted.own - 1));
    return {1 + static_cast<int>(extra_blas), 1 + static_cast<int>(extra_own)};
}

Counts requested_in(char* const* env) {
    const int cpus = processors();
    const int own = leading_count(env_value(env, omp_setting));
    int blas = leading_count(env_value(env, openblas_setting));
    if (blas == 0) blas = leading_count(env_value(env, goto_setting));
    if (blas == 0) blas = own;
    return {blas > 0 ? blas : cpus, own > 0 ? own : cpus};
}

Counts requested() { return requested_in(environ); }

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

void fit_own_threads() {
    const std::uint64_t limit = address_space_limit();
    if (limit == 0) return;
    const Counts wanted{1, own_threads()};
    set_own_threads(fit_to_address_space(wanted, free_address_space(limit), thread_stack()).own);
    start_team();
}

void start_own_threads() {
    if (address_space_limit() != 0) start_team();
}

int own_threads() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

}  // namespace liball::threads
