// Every line the library writes to the console is flushed as it is written, so that a run
// watched through a pipe shows it at once and a run that is killed keeps it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "liball/denseop_posdef.hpp"
#include "liball/ecuyer_random.hpp"
#include "liball/halfstored.hpp"
#include "liball/matrix.hpp"
#include "liball/misc_timing.hpp"
#include "liball/statrank.hpp"
#include "support/flush_capture.hpp"

namespace {

using liball::Index;
using liball::Mat8;
namespace hs = liball::halfstored;
namespace mt = liball::misc_timing;

// Pads a line to 100 blanks, the full width at which one of the solve's lines is expected.
std::string padded(std::string text) {
    text.resize(100, ' ');
    return text;
}

// The identity of order n, half-stored, with its last pivot made negative.
std::vector<double> identity_failing_at_last_pivot(Index n) {
    // Packed half storage holds n(n+1)/2 entries, and ihmssf2(i, i) is the one-based position of
    // diagonal i. The test expects the factorisation's line to name column 1000 once the last
    // entry is set negative.
    std::vector<double> a(static_cast<std::size_t>(n * (n + 1) / 2), 0.0);
    for (Index i = 1; i <= n; ++i) a[static_cast<std::size_t>(hs::ihmssf2(i, i) - 1)] = 1.0;
    a.back() = -1.0;
    return a;
}

TEST(ConsoleFlush, EveryLineIsFlushedAsItIsWritten) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"factorisation progress",
         [] {
             std::vector<double> a = identity_failing_at_last_pivot(1000);
             std::int32_t nullty = 0, ifault = 0;
             hs::chol(a, 1000, static_cast<Index>(a.size()), a, nullty, ifault);
         },
         {"chol in col 1000"}},
        {"half-stored solve",
         [] {
             // xx holds a 2 x 2 matrix in half storage, and the solve's six expected lines must
             // each reach the capture flushed.
             std::vector<double> xx = {4, 2, 5}, sol(2);
             hs::solve_hs(xx, std::vector<double>{2, 3}, sol);
         },
         {"xx factorized", "redundancies in xx 0", "ifault 0", padded("ifault = 0 otherwise"),
          "1st solve", "2nd solve"}},
        {"timer messages",
         [] {
             mt::timer_set timers{};
             const std::vector<std::string> names(11, "t");
             mt::stop_watch_init(11, names, timers);
             mt::stop_watch_init(1, names, timers);
             mt::stop_watch("start", 2, timers);
             mt::stop_watch("go", 1, timers);
         },
         {"TIMING: Initialization of timers omitted several",
          "TIMING: Identification not correct, nothing done",
          "TIMING: No supported action given:  go   "}},
        {"positive-definite repair",
         [] {
             Mat8 a(2, 2);
             a(0, 0) = a(1, 1) = 1, a(0, 1) = a(1, 0) = 2;
             // [[1, 2], [2, 1]] has eigenvalues 3 and -1, so it is not positive definite; the only
             // line expected is the title "repaired".
             liball::denseop::pos_def(a, "repaired", 1e-6);
         },
         {"repaired"}},
        {"rank and eigenvalues",
         [] {
             Mat8 a(2, 2);
             // diag(1, 3) has rank 2 and eigenvalues 1 and 3, giving the two expected lines.
             a(0, 0) = 1, a(1, 1) = 3;
             liball::statrank::rankeigen(a);
         },
         {"rank:  2", "eigenvalues 1 3"}},
        {"seeds",
         [] {
             liball::ecuyer_random::init_seeds(1234, -4567, 7890);
             liball::ecuyer_random::print_seeds();
         },
         {"1234 -4567 7890"}},
    };
    // Each case writes into its own FlushCapture, so lines from one case cannot leak into the
    // next; every line must match exactly and none may remain unflushed.
    for (const Case& c : cases) {
        testsupport::FlushCapture console;
        c.run();
        EXPECT_EQ(console.lines(), c.lines) << c.name;
        EXPECT_EQ(console.unflushed_lines(), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
