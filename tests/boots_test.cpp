/*
 * Tests the resampling routines in liball::boots against a taus88 generator whose state the
 * fixture can read, set and advance, checking each result and how many generator steps the call
 * took. The first test calls swr_int without setting the state, so each test begins at the
 * fixture's `initial` state. Shuffles (swr_*), bootstraps (bootstrap_*) and weighted draws
 * (importance_*) are checked for their exact first results, their draw counts, their uniformity
 * over many calls and their handling of bad weights. Error cases must leave the state at
 * `initial`. Calling set_state(initial) between routines hands each the same stream, so outputs
 * for different element types can be compared element by element.
 */
#include "liball/boots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "liball/run.hpp"
#include "support/taus88_state.hpp"
#include "support/thrown.hpp"

namespace boots = liball::boots;
using IntVec = std::vector<std::int32_t>;
using RealVec = std::vector<double>;
using testsupport::taus88::after_steps;
using testsupport::taus88::set_state;
using testsupport::taus88::State;
using testsupport::taus88::state;

using BootsTest = testsupport::taus88::Fixture;

// The expected vectors are what each routine returns from the fixture's initial state, so any
// change in how a routine takes or maps generator numbers changes them.
TEST_F(BootsTest, FirstResultsFromTheInitialState) {
    EXPECT_EQ(boots::swr_int(IntVec{1, 2, 3}), (IntVec{1, 3, 2}));
    set_state(initial);
    EXPECT_EQ(boots::bootstrap_int(IntVec{10, 20, 30}), (IntVec{10, 30, 10}));
    set_state(initial);
    EXPECT_EQ(boots::importance_int(IntVec{7, 8}, RealVec{1, 1}), 7);
}

TEST_F(BootsTest, NumberOfDrawsTaken) {
    const RealVec x3{1.5, 2.5, 3.5};
    // Each case pairs a call with the length it must return and the number of generator steps it
    // must take: one per element produced by a shuffle or bootstrap, and one for a weighted draw.
    struct Case {
        const char* name;
        std::function<std::size_t()> call;  // returns the result's length
        std::size_t length;
        int draws;
    } cases[] = {
        {"swr_r8 of 3", [&] { return boots::swr_r8(x3).size(); }, 3, 3},
        {"swr_int of 1", [] { return boots::swr_int(IntVec{9}).size(); }, 1, 1},
        {"swr_int of 0", [] { return boots::swr_int(IntVec{}).size(); }, 0, 0},
        {"swr_r8_some 2 of 3", [&] { return boots::swr_r8_some(x3, 2).size(); }, 2, 2},
        {"swr_r8_some 0 of 3", [&] { return boots::swr_r8_some(x3, 0).size(); }, 0, 0},
        {"swr_int_some -1 of 0", [] { return boots::swr_int_some(IntVec{}, -1).size(); }, 0, 0},
        {"bootstrap_r8 of 3", [&] { return boots::bootstrap_r8(x3).size(); }, 3, 3},
        {"bootstrap_r8_some 5 of 3", [&] { return boots::bootstrap_r8_some(x3, 5).size(); }, 5, 5},
        {"bootstrap_int_some 0", [] { return boots::bootstrap_int_some(IntVec{1}, 0).size(); }, 0,
         0},
        {"bootstrap_int of 0", [] { return boots::bootstrap_int(IntVec{}).size(); }, 0, 0},
        {"importance_r8",
         [&] {
             // Only 2.5 carries weight, so this returns 1 when the draw picks it, and a wrong pick
             // shows up as a length mismatch.
             return size_t(boots::importance_r8(x3, RealVec{0, 2, 0}) == 2.5);
         },
         1, 1},
    };
    for (const auto& c : cases) {
        State expected = after_steps(initial, c.draws);
        EXPECT_EQ(c.call(), c.length) << c.name;
        EXPECT_EQ(state(), expected) << c.name;
    }
}

// Shuffling the indices 0..6 yields the permutation itself, so the real and string shuffles, run
// from the same state, must put the element of index perm[i] at position i, and each _some form
// must give the first k of the full shuffle.
TEST_F(BootsTest, EveryElementTypeGivesTheSamePermutation) {
    const IntVec xi{0, 1, 2, 3, 4, 5, 6};
    IntVec perm = boots::swr_int(xi);
    State after = state();

    std::vector<double> xr;
    std::vector<std::string> xc;
    for (int v : xi) {
        xr.push_back(v + 0.25);
        xc.push_back("id" + std::to_string(v));
    }
    set_state(initial);
    RealVec pr = boots::swr_r8(xr);
    set_state(initial);
    std::vector<std::string> pc = boots::swr_chr(xc);
    set_state(initial);
    RealVec some = boots::swr_r8_some(xr, static_cast<std::int32_t>(xr.size()));
    // Asking swr_r8_some for all n elements takes as many steps as the full shuffle.
    EXPECT_EQ(state(), after);
    set_state(initial);
    std::vector<std::string> some_c = boots::swr_chr_some(xc, 4);
    set_state(initial);
    IntVec some_i = boots::swr_int_some(xi, 4);

    EXPECT_EQ(pr, some);
    for (std::size_t i = 0; i < xi.size(); ++i) {
        EXPECT_EQ(pr[i], perm[i] + 0.25);
        EXPECT_EQ(pc[i], "id" + std::to_string(perm[i]));
    }
    EXPECT_EQ(some_i, IntVec(perm.begin(), perm.begin() + 4));
    EXPECT_EQ(some_c, std::vector<std::string>(pc.begin(), pc.begin() + 4));
    EXPECT_EQ(xi, (IntVec{0, 1, 2, 3, 4, 5, 6}));  // the input is left alone
}

TEST_F(BootsTest, PermutationsAreUniform) {
    // A shuffle with a biased position range (say j over all of 1..n) fails this.
    std::map<IntVec, int> counts;
    const int n = 60000;
    // 60000 shuffles of three elements give each of the 6 orders about 10000 times; the tolerance
    // is five binomial standard deviations, 5 * sqrt(10000) = 500.
    for (int i = 0; i < n; ++i) counts[boots::swr_int(IntVec{1, 2, 3})]++;
    ASSERT_EQ(counts.size(), 6u);
    for (const auto& [perm, count] : counts) EXPECT_NEAR(count, n / 6, 5 * std::sqrt(n / 6.0));

    std::map<IntVec, int> pairs;
    // 4 * 3 = 12 ordered pairs, each expected about 5000 times, within 5 * sqrt(5000) ≈ 354.
    for (int i = 0; i < n; ++i) pairs[boots::swr_int_some(IntVec{1, 2, 3, 4}, 2)]++;
    ASSERT_EQ(pairs.size(), 12u);  // ordered pairs of distinct elements
    for (const auto& [pair, count] : pairs) EXPECT_NEAR(count, n / 12, 5 * std::sqrt(n / 12.0));
}

TEST_F(BootsTest, BootstrapDrawsEachPositionEvenly) {
    const IntVec x{4, 5, 6};
    std::map<std::int32_t, int> counts;
    const int n = 30000;
    // One call of 30000 draws should give each of the three values about 10000 times, within 500.
    for (std::int32_t v : boots::bootstrap_int_some(x, n)) counts[v]++;
    ASSERT_EQ(counts.size(), 3u);
    for (auto [v, count] : counts) EXPECT_NEAR(count, n / 3, 5 * std::sqrt(n / 3.0)) << v;
}

TEST_F(BootsTest, SamplingMoreThanThereIsEndsTheRun) {
    // Asking for 4 of 3 writes the message, double spaces included, and throws before any draw, so
    // the state stays at initial.
    EXPECT_THROW(boots::swr_int_some(IntVec{1, 2, 3}, 4), liball::RunEnded);
    EXPECT_EQ(console.str(), "can't sample  4  elements out of  3\n");
    EXPECT_EQ(state(), initial);
    EXPECT_THROW(boots::swr_chr_some(std::vector<std::string>{}, 1), liball::RunEnded);
}

// Weights 1, 0, 3 make the probabilities 1/4, 0 and 3/4: over 40000 draws, 1 is expected about
// 10000 times with standard deviation sqrt(40000 * 0.25 * 0.75) ≈ 86.6, 2 never comes up, and 3
// takes the rest.
TEST_F(BootsTest, WeightedDrawFollowsTheWeights) {
    const IntVec x{1, 2, 3};
    const RealVec w{1, 0, 3};
    std::map<std::int32_t, int> counts;
    const int n = 40000;
    for (int i = 0; i < n; ++i) counts[boots::importance_int(x, w)]++;
    EXPECT_EQ(counts.count(2), 0u);
    EXPECT_NEAR(counts[1], n / 4, 5 * std::sqrt(n * 0.25 * 0.75));
    EXPECT_EQ(counts[1] + counts[3], n);

    std::vector<bool> flags{false, true};
    int trues = 0;
    // A weight of 0.1 on true gives about 4000 trues, within 5 * sqrt(3600) = 300.
    for (int i = 0; i < n; ++i) trues += boots::importance_logical(flags, RealVec{0.9, 0.1});
    EXPECT_NEAR(trues, n / 10, 5 * std::sqrt(n * 0.1 * 0.9));
}

// Weights that no running sum can pass still give an element of x, whatever the draw,
// and take one draw.
TEST_F(BootsTest, WeightedDrawWithoutACrossingStillGivesAnElement) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        RealVec x, w;
        double expected;
    } cases[] = {
        {"all weights zero", {1, 2}, {0, 0}, 1},
        {"no weights", {5, 6}, {}, 5},
        {"infinite weight", {1, 2, 3}, {1, inf, 2}, 2},
        {"weight not a number", {1, 2, 3}, {NAN, 3, 1}, 2},
        {"all weights not numbers", {1, 2}, {NAN, NAN}, 1},
        {"negative weights summing to zero", {1, 2, 3}, {-1, 1, 0}, 2},
    };
    for (const auto& c : cases) {
        // Each case is run from three generator states: the expected element must not depend on
        // the draw, and each call takes exactly one step.
        for (const State& from : {initial, State{99, -1234567, 24680}, State{7, 77, 777}}) {
            const State one_step = after_steps(from, 1);
            set_state(from);
            EXPECT_EQ(boots::importance_r8(c.x, c.w), c.expected) << c.name;
            EXPECT_EQ(state(), one_step) << c.name;
        }
    }
    set_state(initial);
    EXPECT_EQ(boots::importance_int(IntVec{4, 5}, RealVec{NAN, 1}), 5);
    EXPECT_TRUE(boots::importance_logical({false, true}, RealVec{0, inf}));
}

// Finite weights whose sum overflows draw as their ratios say.
TEST_F(BootsTest, WeightedDrawWithAnOverflowingSum) {
    // 1e308 + 1e308 overflows to infinity, yet the draw from the initial state must give 7.
    EXPECT_EQ(boots::importance_int(IntVec{7, 8}, RealVec{1e308, 1e308}), 7);
    const RealVec x{1, 2, 3};
    const RealVec huge{4e307, 1.2e308, 1e308};
    const RealVec same_ratios{0.4, 1.2, 1.0};
    std::map<double, int> counts;
    // Each draw with the huge weights is repeated from the same state with the weights divided by
    // 1e308 (0.4, 1.2, 1.0). Their total of 2.6e308 is above the largest double, and both calls
    // must pick the same element and leave the same state.
    for (int i = 0; i < 2000; ++i) {
        const State from = state();
        const double drawn = boots::importance_r8(x, huge);
        const State after = state();
        set_state(from);
        ASSERT_EQ(drawn, boots::importance_r8(x, same_ratios)) << "draw " << i;
        ASSERT_EQ(state(), after);
        counts[drawn]++;
    }
    // All three elements must appear in 2000 draws, so the overflowing weights cannot collapse
    // onto one element.
    EXPECT_EQ(counts.size(), 3u);
}

// An empty x is an input error even with no weights, and more weights than elements is a contract
// violation; both are raised before any draw.
TEST_F(BootsTest, WeightedDrawFromTooFewElementsIsAnError) {
    using testsupport::contract_violation, testsupport::input_error, testsupport::Thrown;
    const Thrown empty = input_error("weighted draw: cannot draw from an empty vector");
    struct Case {
        const char* name;
        RealVec x, w;
        Thrown error;
    } cases[] = {
        {"empty x, no weights", {}, {}, empty},
        {"empty x", {}, {1}, empty},
        {"fewer elements than weights",
         {1},
         {1, 1},
         contract_violation("weighted draw: 1 elements but 2 weights")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testsupport::thrown_by([&] { boots::importance_r8(c.x, c.w); }), c.error)
            << c.name;
        EXPECT_EQ(state(), initial) << c.name;
    }
    EXPECT_EQ(testsupport::thrown_by([] { boots::importance_logical({}, RealVec{}); }), empty);
}

TEST_F(BootsTest, BootstrapOfAnEmptyVectorIsAnError) {
    // A bootstrap of k = 2 from nothing throws InputError before taking any generator step.
    EXPECT_THROW(boots::bootstrap_r8_some(RealVec{}, 2), liball::InputError);
    EXPECT_EQ(state(), initial);
}

// log2p maps log-weights to probabilities proportional to exp(l). For {0, log 3}, exp gives 1 : 3,
// hence 0.25 and 0.75. The +1000 and -2000 shifts must give the same answer, although exp(1000)
// overflows and exp(-2000) underflows to zero. A log-weight of -1e6 gets probability 0, a single
// entry gets 1, and empty input gives empty output.
TEST_F(BootsTest, LogWeightsToProbabilities) {
    struct Case {
        RealVec l, p;
    } cases[] = {
        {{0, 0}, {0.5, 0.5}},
        {{1000, 1000}, {0.5, 0.5}},
        {{-2000, -2000 + std::log(3.0)}, {0.25, 0.75}},
        {{0, std::log(3.0)}, {0.25, 0.75}},
        {{5}, {1}},
        {{}, {}},
        {{0, -1e6, 0}, {0.5, 0, 0.5}},
    };
    for (const auto& c : cases) {
        RealVec p = boots::log2p(c.l);
        ASSERT_EQ(p.size(), c.p.size());
        // l - k loses the low digits of large log-weights: about 1e-13 at 1000.
        for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], c.p[i], 1e-12);
    }
}

// swap_chr keeps each string's length. The 3-character a receives "vwx", and the 5-character b
// receives "abc" padded with two blanks. Swapping back cannot restore the lost "yz".
TEST_F(BootsTest, SwapsExchangeValues) {
    std::string a = "abc", b = "vwxyz";
    boots::swap_chr(a, b);
    EXPECT_EQ(a, "vwx");
    EXPECT_EQ(b, "abc  ");
    boots::swap_chr(b, a);
    EXPECT_EQ(b, "vwx  ");
    EXPECT_EQ(a, "abc");

    std::int32_t i = 1, j = 2;
    boots::swap_int(i, j);
    double x = 1.5, y = -2.5;
    boots::swap_r8(x, y);
    EXPECT_EQ((std::array{i, j}), (std::array{2, 1}));
    EXPECT_EQ((std::array{x, y}), (std::array{-2.5, 1.5}));
}
