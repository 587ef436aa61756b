// Runs of each program under a limit on its address space (RLIMIT_AS, as `ulimit -v` and
// batch schedulers set it): at every limit the run either finishes or ends at once with
// status 3 and a message that names what could not be had, and leaves no partial output.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_files.hpp"
#include "support/tempdir.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#endif

#if defined(KORVAT_BIN) && defined(PELLUM_BIN) && defined(GEN_POPULATION_BIN)

namespace {

using testsupport::TempDir;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr auto time_out = std::chrono::seconds(30);

struct Outcome {
    int status = -1;  // the exit status, -1 for a signal or the time-out
    bool timed_out = false;
    std::string err;
};

// Runs program in dir with standard input from the file `input`, standard output to
// ".stdout", under an address-space limit of `limit` bytes; kills it after time_out.
Outcome run_limited(const TempDir& dir, const char* program, const std::string& input,
                    std::uint64_t limit) {
    dir.write(".stdin", input);
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        const int in = open(".stdin", O_RDONLY), out = open(".stdout", O_WRONLY | O_CREAT, 0600),
                  err = open(".stderr", O_WRONLY | O_CREAT, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(121);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        const rlimit r{limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(122);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(123);
    }
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + time_out;
    int raw = 0;
    while (waitpid(child, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &raw, 0);
            o.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!o.timed_out && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
    o.err = dir.read(".stderr");
    for (const char* f : {".stdin", ".stdout", ".stderr"}) std::filesystem::remove(dir.path() / f);
    return o;
}

std::set<std::string> files_in(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.insert(e.path().filename().string());
    return names;
}

struct Program {
    const char* name;
    const char* path;
    std::string population;  // the generator's arguments: animals, SNPs, records, seed
    std::string input;
    std::vector<std::string> outputs;  // the files of a finished run
    std::vector<std::uint64_t> limits;
};

// Whether a message names a cause: the BLAS work space, an array by its name (GENO) or
// by its purpose, each with its size, or memory for a purpose.
bool names_a_cause(const std::string& err) {
    const std::string lead = "out of memory: cannot allocate ";
    const std::size_t at = err.find(lead);
    if (at == std::string::npos) return false;
    const std::string cause = err.substr(at + lead.size());
    const auto starts = [&](const char* s) { return cause.rfind(s, 0) == 0; };
    const bool sized = cause.find(" bytes") != std::string::npos;
    const std::size_t name_end = cause.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_");
    const bool named_array = name_end > 0 && name_end != std::string::npos &&
                             cause.compare(name_end, 2, " (") == 0;
    return ((starts("the BLAS work space of ") || starts("an array (") || named_array) && sized) ||
           starts("memory for ");
}

}  // namespace

TEST(MemoryLimit, EachProgramFinishesOrEndsWithStatus3NamingTheCause) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here";
#endif
    // From just above what loading the libraries takes to more than a run needs; in between
    // the BLAS work space, the threads' stacks and the arrays each run short.  pellum makes
    // no BLAS calls, so its genotypes are made large enough to run short themselves.
    const Program programs[] = {
        {"korvat", KORVAT_BIN, "300 1500 1 5", "1500\n0\n", {"inbreeding", "solutions.inv"},
         {50 * mib, 100 * mib, 150 * mib, 190 * mib, 230 * mib, 300 * mib, 4096 * mib}},
        {"korvat", KORVAT_BIN, "300 1500 1 5", "1500\n3\n", {"inbreeding", "solutions.gmc.hen"},
         {60 * mib, 170 * mib, 210 * mib, 600 * mib}},
        {"pellum", PELLUM_BIN, "400 30000 1 5", "30000\n", {"solutions.snp", "solutions.anim"},
         {50 * mib, 60 * mib, 100 * mib, 4096 * mib}},
    };
    for (const Program& p : programs) {
        TempDir dir;
        ASSERT_EQ(testsupport::generate_population(dir, GEN_POPULATION_BIN, p.population).status,
                  0);
        const std::set<std::string> inputs = files_in(dir);
        std::set<int> statuses;
        for (std::uint64_t limit : p.limits) {
            SCOPED_TRACE(std::string(p.name) + " " + p.input + " at " +
                         std::to_string(limit / mib) + " MiB");
            const Outcome o = run_limited(dir, p.path, p.input, limit);
            ASSERT_FALSE(o.timed_out) << "no end after " << time_out.count() << " s";
            statuses.insert(o.status);
            std::set<std::string> written = files_in(dir);
            for (const std::string& f : inputs) written.erase(f);
            if (o.status == 0) {
                EXPECT_EQ(written, std::set<std::string>(p.outputs.begin(), p.outputs.end()));
            } else {
                EXPECT_EQ(o.status, 3) << o.err;
                EXPECT_EQ(o.err.rfind(std::string(p.name) + ": ", 0), 0u) << o.err;
                EXPECT_TRUE(names_a_cause(o.err)) << o.err;
                EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
                written.erase("inbreeding");  // created, perhaps empty, before the arrays
                EXPECT_TRUE(written.empty()) << *written.begin();
            }
            for (const std::string& f : files_in(dir))
                if (!inputs.count(f)) std::filesystem::remove(dir.path() / f);
        }
        // The limits reach both ends: runs that cannot have their memory, and ones that can.
        EXPECT_TRUE(statuses.count(0) && statuses.count(3)) << p.name << " " << p.input;
    }
}

#endif
