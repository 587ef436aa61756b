#include "liball/threads.hpp"

#include "liball/errors.hpp"
#include "liball/lapack.hpp"
#include "support/sanitizers.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace threads = liball::threads;
using threads::Counts;

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t stack = 8 * mib;
constexpr std::uint64_t blas_thread = threads::blas_work_space + stack;

int processors() {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// Sets (or, for nullopt, removes) an environment variable while it lives.
class EnvSetting {
public:
    EnvSetting(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvSetting() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The address space the process holds (the first field of /proc/self/statm, in pages),
// read without touching the heap, so that reading it changes nothing.
std::uint64_t address_space_held() {
    char text[64] = {};
    const int fd = open("/proc/self/statm", O_RDONLY);
    const ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0) close(fd);
    std::uint64_t pages = 0;
    if (got > 0) std::from_chars(text, text + got, pages);
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

// The threads beyond the first take at most a quarter of the free space, BLAS first.
TEST(ThreadsFit, TheThreadsTakeAQuarterOfTheFreeSpaceAtMostTheBlasOnesFirst) {
    const struct {
        Counts wanted;
        std::uint64_t free_space;
        Counts fit;
    } cases[] = {
        {{8, 8}, 0, {1, 1}},
        {{8, 8}, 4 * stack - 1, {1, 1}},  // not even one more stack
        {{8, 8}, 4 * stack, {1, 2}},
        {{8, 8}, 4 * blas_thread - 1, {1, 8}},  // stacks only
        {{8, 8}, 4 * blas_thread, {2, 1}},      // one BLAS thread takes it all
        {{8, 8}, 4 * (blas_thread + 3 * stack), {2, 4}},
        {{8, 8}, 4 * (7 * blas_thread + 7 * stack), {8, 8}},
        {{8, 8}, std::uint64_t{1} << 50, {8, 8}},  // never beyond what is asked for
        {{2, 16}, std::uint64_t{1} << 50, {2, 16}},
        {{1, 1}, std::uint64_t{1} << 50, {1, 1}},
        {{3, 8}, 4 * (4 * blas_thread), {3, 8}},  // what BLAS leaves goes to stacks
    };
    for (const auto& c : cases) {
        const Counts fit = threads::fit_to_address_space(c.wanted, c.free_space, {stack, stack});
        EXPECT_EQ(fit.blas, c.fit.blas) << c.free_space / mib << " MiB";
        EXPECT_EQ(fit.own, c.fit.own) << c.free_space / mib << " MiB";
    }
}

// An OpenMP thread takes the stack OpenMP gives it, which can be far from a BLAS thread's.
TEST(ThreadsFit, EachKindOfThreadTakesItsOwnStack) {
    const std::uint64_t large = 512 * mib;
    const struct {
        Counts wanted;
        threads::Stacks stacks;
        std::uint64_t free_space;
        Counts fit;
    } cases[] = {
        {{1, 8}, {stack, large}, 4 * large - 1, {1, 1}},
        {{1, 8}, {stack, large}, 4 * 3 * large, {1, 4}},
        {{1, 8}, {stack, 16 * 1024}, 4 * mib, {1, 8}},
        {{8, 8}, {large, stack}, 4 * (threads::blas_work_space + large) - 1, {1, 8}},
        {{8, 8}, {large, stack}, 4 * (threads::blas_work_space + large + stack), {2, 2}},
    };
    for (const auto& c : cases) {
        const Counts fit = threads::fit_to_address_space(c.wanted, c.free_space, c.stacks);
        EXPECT_EQ(fit.blas, c.fit.blas)
            << c.stacks.blas << " " << c.stacks.own << " " << c.free_space;
        EXPECT_EQ(fit.own, c.fit.own)
            << c.stacks.blas << " " << c.stacks.own << " " << c.free_space;
    }
}

TEST(ThreadsFit, CountsBelowOneAreAFaultOfTheCaller) {
    for (const Counts wanted : {Counts{0, 8}, Counts{8, 0}, Counts{-3, 1}, Counts{0, 0}})
        EXPECT_THROW(threads::fit_to_address_space(wanted, std::uint64_t{1} << 40, {stack, stack}),
                     liball::ContractViolation)
            << wanted.blas << " " << wanted.own;
}

// In a child under a limit of what it holds and more: what is free is that more.
TEST(ThreadsFreeSpace, IsTheLimitLessWhatTheProcessHolds) {
    for (const std::uint64_t more :
         {std::uint64_t{200} << 20, std::uint64_t{3} << 30, std::uint64_t{1} << 40}) {
        const pid_t child = fork();
        if (child == 0) {
            const std::uint64_t held = address_space_held();
            const rlimit r{held + more, held + more};
            if (held == 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
            _exit(threads::free_address_space(held + more) == more ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (more >> 20) << " MiB more";
    }
}

// As the libraries read them: OpenBLAS takes what a setting starts with (as atoi), libgomp
// a list of positive counts and nothing else.
TEST(ThreadsRequested, TheEnvironmentIsReadAsEachLibraryReadsIt) {
    const int cpus = processors();
    using V = std::optional<std::string>;
    const struct {
        V openblas, go_to, omp;
        Counts requested;
    } cases[] = {
        {{}, {}, {}, {cpus, cpus}},
        {"3", {}, {}, {3, cpus}},
        {{}, "2", {}, {2, cpus}},
        {"3", "2", "5", {3, 5}},
        {{}, {}, "5,2", {5, 5}},  // a nested list: its first level
        {{}, {}, " 5 , 2 ", {5, 5}},
        {"x", "0", "-4", {cpus, cpus}},  // not a positive count: as if unset
        {"1", {}, "1", {1, 1}},
        {" 2", {}, {}, {2, cpus}},
        {"+2", {}, {}, {2, cpus}},
        {"\t2abc", {}, {}, {2, cpus}},  // OpenBLAS ignores what follows the number
        {"-2", "3", {}, {3, cpus}},
        {{}, {}, "+4", {4, 4}},
        {{}, {}, "2abc", {2, cpus}},  // libgomp refuses it whole, OpenBLAS takes the 2
        {{}, {}, "3,", {3, cpus}},
        {{}, {}, "2 3", {2, cpus}},
        {{}, {}, "+0", {cpus, cpus}},
    };
    for (const auto& c : cases) {
        const EnvSetting a("OPENBLAS_NUM_THREADS", c.openblas), b("GOTO_NUM_THREADS", c.go_to),
            o("OMP_NUM_THREADS", c.omp);
        const Counts r = threads::requested();
        const std::string name = "[" + c.openblas.value_or("-") + "] [" + c.go_to.value_or("-") +
                                 "] [" + c.omp.value_or("-") + "]";
        EXPECT_EQ(r.blas, c.requested.blas) << name;
        EXPECT_EQ(r.own, c.requested.own) << name;
    }
}

// As libgomp reads OMP_STACKSIZE, then GOMP_STACKSIZE: a number with an optional unit,
// KiB without one; a size below 16 KiB or of another form sets nothing.
TEST(ThreadsStacks, OpenMpStacksAreReadAsLibgompReadsThem) {
    const std::uint64_t limit = threads::thread_stack();
    using V = std::optional<std::string>;
    const struct {
        V omp, gomp;
        std::uint64_t own;
    } cases[] = {
        {{}, {}, limit},          {"512M", {}, 512 * mib}, {"100", {}, 100 * 1024},
        {"100k", {}, 100 * 1024}, {"1G", {}, 1024 * mib},  {"65536B", {}, 65536},
        {" +2 m ", {}, 2 * mib},  {{}, "3M", 3 * mib},     {"1M", "3M", 1 * mib},
        {"2MB", "3M", 3 * mib},  // OMP_STACKSIZE refused: GOMP_STACKSIZE
        {"4096B", {}, limit},    // below the least libgomp takes
        {"0", {}, limit},         {"2T", {}, limit},       {"x", {}, limit},
        {"-2M", {}, limit},       {"", {}, limit},
    };
    for (const auto& c : cases) {
        const EnvSetting o("OMP_STACKSIZE", c.omp), g("GOMP_STACKSIZE", c.gomp);
        const threads::Stacks s = threads::stacks();
        EXPECT_EQ(s.own, c.own) << "[" << c.omp.value_or("-") << "] [" << c.gomp.value_or("-")
                                << "]";
        EXPECT_EQ(s.blas, limit);
    }
}

// The threads of the process now.
int tasks() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

// In a child under a limit of what it holds and 200 MiB more, asking for 8 OpenMP threads
// of 8 MiB: held, the loops run on one thread; fitted, the threads beyond the first take
// at most a quarter of what the arrays to come leave, and are started at once.
TEST(ThreadsOwn, AreHeldToOneThenFittedToWhatTheArraysLeaveAndStarted) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer needs more address space for a thread than the limit here";
#endif
    const struct {
        std::uint64_t held_later;
        int own;
    } cases[] = {{0, 7}, {100 * mib, 4}, {190 * mib, 1}, {400 * mib, 1}};
    for (const auto& c : cases) {
        const pid_t child = fork();
        if (child == 0) {
            omp_set_num_threads(8);
            setenv("OMP_STACKSIZE", "8M", 1);
            const std::uint64_t held = address_space_held();
            const rlimit r{held + 200 * mib, held + 200 * mib};
            if (held == 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
            threads::hold_own_threads();
            if (threads::own_threads() != 1) _exit(3);
            const int before = tasks();
            threads::fit_own_threads(c.held_later);
            if (threads::own_threads() != c.own) _exit(4);
            _exit(tasks() - before == c.own - 1 ? 0 : 5);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (c.held_later >> 20) << " MiB held later: status " << WEXITSTATUS(status);
    }
}

// Without a limit nothing is held or fitted: the loops keep the count OpenMP has.
TEST(ThreadsOwn, WithoutALimitKeepTheirCount) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit r{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
        omp_set_num_threads(3);
        threads::hold_own_threads();
        threads::fit_own_threads(std::uint64_t{1} << 50);
        _exit(threads::own_threads() == 3 ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ThreadsSmallWork, BlasRunsOnOneThreadBelowTheSmallWork) {
    liball::lapack::set_threads(2);  // (tests run with one BLAS thread)
    ASSERT_EQ(threads::blas_threads(), 2);
    threads::fit_blas_to_work(2 * threads::small_blas_work);
    EXPECT_EQ(threads::blas_threads(), 2);
    threads::fit_blas_to_work(threads::small_blas_work / 2);
    EXPECT_EQ(threads::blas_threads(), 1);
}
