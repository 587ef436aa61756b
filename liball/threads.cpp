#include "liball/threads.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "liball/bigalloc.hpp"
#include "liball/errors.hpp"
#include "liball/lapack.hpp"

extern char** environ;

namespace liball::threads {

namespace {

// The value of `name` in an environment (NAME=value entries), or nullptr.
const char* env_value(char* const* env, std::string_view name) {
    for (char* const* e = env; *e; ++e) {
        const std::string_view entry(*e);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return *e + name.size() + 1;
    }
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

Counts requested_in(char* const* env) {
    const int cpus = processors();
    const int own = leading_count(env_value(env, "OMP_NUM_THREADS"));
    int blas = leading_count(env_value(env, "OPENBLAS_NUM_THREADS"));
    if (blas == 0) blas = leading_count(env_value(env, "GOTO_NUM_THREADS"));
    if (blas == 0) blas = own;
    return {blas > 0 ? blas : cpus, own > 0 ? own : cpus};
}

std::uint64_t stack_bytes() {
    rlimit r{};
    if (getrlimit(RLIMIT_STACK, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur > 0)
        return r.rlim_cur;
    return default_stack;
}

// The bytes of address space the process holds now (its whole size in /proc/self/statm),
// read with plain system calls: this also runs before the C++ library has started.
std::uint64_t address_space_in_use() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    std::uint64_t pages = 0;
    if (got > 0) std::from_chars(text, text + got, pages);
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// What the limit leaves free now, or nullopt when there is no limit.
std::optional<std::uint64_t> free_address_space() {
    const std::uint64_t limit = address_space_limit();
    if (limit == 0) return std::nullopt;
    const std::uint64_t used = address_space_in_use();
    return used < limit ? limit - used : 0;
}

// The counts an environment asks for, fitted to a limited address space; nullopt when the
// address space is not limited.
std::optional<Counts> fitted_in(char* const* env) {
    const std::optional<std::uint64_t> free_space = free_address_space();
    if (!free_space) return std::nullopt;
    return fit_to_address_space(requested_in(env), *free_space, stack_bytes());
}

bool is_thread_setting(std::string_view entry) {
    for (std::string_view name : {"OPENBLAS_NUM_THREADS=", "GOTO_NUM_THREADS=", "OMP_NUM_THREADS="})
        if (entry.starts_with(name)) return true;
    return false;
}

// OpenBLAS starts its threads, each with its work space, while it is loaded, and reads
// their number from the environment then; libgomp reads its own then too.  The
// executable's pre-initialisers run before any library's initialisation, so this is the
// moment to fit the counts to a limited address space.  The environment cannot be
// changed here for good (the C library takes the original back when it starts), so the
// program starts itself again with the fitted counts in its environment; fitting them
// again then changes nothing, which ends the round.  Where that fails, the run goes on
// with the counts it has.
void fit_before_libraries_start(int, char** argv, char** envp) {
    const std::optional<Counts> fit_or_none = fitted_in(envp);
    if (!fit_or_none || *fit_or_none == requested_in(envp)) return;
    const Counts fit = *fit_or_none;
    std::string settings[] = {"OPENBLAS_NUM_THREADS=" + std::to_string(fit.blas),
                              "OMP_NUM_THREADS=" + std::to_string(fit.own)};
    std::vector<char*> env;
    for (char** e = envp; *e; ++e)
        if (!is_thread_setting(*e)) env.push_back(*e);
    for (std::string& s : settings) env.push_back(s.data());
    env.push_back(nullptr);
    execve("/proc/self/exe", argv, env.data());
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const fit_early)(int, char**, char**) =
    fit_before_libraries_start;

std::string threads_text(int n) { return std::to_string(n) + (n == 1 ? " thread" : " threads"); }

}  // namespace

Counts fit_to_address_space(Counts wanted, std::uint64_t free_space, std::uint64_t stack) {
    const std::uint64_t room = free_space / thread_share;
    const std::uint64_t per_blas = blas_work_space + stack;
    const std::uint64_t extra_blas =
        std::min<std::uint64_t>(room / per_blas, static_cast<std::uint64_t>(wanted.blas - 1));
    const std::uint64_t left = room - extra_blas * per_blas;
    const std::uint64_t extra_own =
        std::min<std::uint64_t>(left / std::max<std::uint64_t>(stack, 1),
                                static_cast<std::uint64_t>(wanted.own - 1));
    return {1 + static_cast<int>(extra_blas), 1 + static_cast<int>(extra_own)};
}

Counts requested() { return requested_in(environ); }

std::uint64_t address_space_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
    return r.rlim_cur;
}

Counts for_this_run() { return fitted_in(environ).value_or(requested()); }

void start_run() {
    if (address_space_limit() == 0) return;
    const Counts counts = for_this_run();
    // Lowering only: a count above the threads OpenBLAS has would start new ones.
    lapack::set_threads(std::min(counts.blas, lapack::threads()));
#ifdef _OPENMP
    omp_set_num_threads(counts.own);
    // The team's threads stay for the later loops, their stacks with them.  (A region with
    // an empty body would be left out by the compiler.)
    int started = 0;
#pragma omp parallel reduction(+ : started)
    started += 1;
    static_cast<void>(started);
#endif
}

void reserve_blas_work_space() {
    const int n = blas_threads();
    void* room = mmap(nullptr, blas_work_space, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        const int cause = errno;
        throw SystemFailure(with_cause(
            "out of memory: cannot allocate the BLAS work space of " + threads_text(n) + " (" +
                bigalloc::size_text(static_cast<std::size_t>(n) * blas_work_space) + ")",
            cause));
    }
    munmap(room, blas_work_space);
    // The first level-3 call maps the calling thread's work space, which the library keeps.
    float a = 0.0f, c = 0.0f;
    lapack::syrk('L', 'T', 1, 1, 1.0f, &a, 1, 0.0f, &c, 1);
}

int blas_threads() { return lapack::threads(); }

int own_threads() {
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

void fit_blas_to_work(double flops) {
    if (flops < small_blas_work) lapack::set_threads(1);
}

}  // namespace liball::threads
