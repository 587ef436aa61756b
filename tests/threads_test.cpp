#include "liball/threads.hpp"

#include "liball/errors.hpp"
#include "liball/lapack.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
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
        const Counts fit = threads::fit_to_address_space(c.wanted, c.free_space, stack);
        EXPECT_EQ(fit.blas, c.fit.blas) << c.free_space / mib << " MiB";
        EXPECT_EQ(fit.own, c.fit.own) << c.free_space / mib << " MiB";
    }
}

TEST(ThreadsFit, CountsBelowOneAreAFaultOfTheCaller) {
    for (const Counts wanted : {Counts{0, 8}, Counts{8, 0}, Counts{-3, 1}, Counts{0, 0}})
        EXPECT_THROW(threads::fit_to_address_space(wanted, std::uint64_t{1} << 40, stack),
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

TEST(ThreadsRequested, TheEnvironmentIsReadInOpenBlasOrderAndOnlyLowers) {
    const int cpus = processors();
    using V = std::optional<std::string>;
    const struct {
        V openblas, go_to, omp;
        Counts requested;
    } cases[] = {
        {{}, {}, {}, {cpus, cpus}},     {"3", {}, {}, {3, cpus}}, {{}, "2", {}, {2, cpus}},
        {"3", "2", "5", {3, 5}},        {{}, {}, "5,2", {5, 5}},  // a nested list: its first level
        {"x", "0", "-4", {cpus, cpus}},  // not a positive count: as if unset
        {"1", {}, "1", {1, 1}},
    };
    for (const auto& c : cases) {
        const EnvSetting a("OPENBLAS_NUM_THREADS", c.openblas), b("GOTO_NUM_THREADS", c.go_to),
            o("OMP_NUM_THREADS", c.omp);
        const Counts r = threads::requested();
        EXPECT_EQ(r.blas, c.requested.blas)
            << c.openblas.value_or("-") << " " << c.omp.value_or("-");
        EXPECT_EQ(r.own, c.requested.own) << c.openblas.value_or("-") << " " << c.omp.value_or("-");
    }
}

TEST(ThreadsSmallWork, BlasRunsOnOneThreadBelowTheSmallWork) {
    liball::lapack::set_threads(2);  // (tests run with one BLAS thread)
    ASSERT_EQ(threads::blas_threads(), 2);
    threads::fit_blas_to_work(2 * threads::small_blas_work);
    EXPECT_EQ(threads::blas_threads(), 2);
    threads::fit_blas_to_work(threads::small_blas_work / 2);
    EXPECT_EQ(threads::blas_threads(), 1);
}
