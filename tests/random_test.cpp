/*
 * Checks the draw functions of liball::random against the Taus88 generator state that the fixture
 * sets as `initial`, using set_state, state, after_steps and stored to compare streams and states
 * exactly. Some tests pin exact first values, the number of generator steps a call takes, or that
 * two draws give the same value and leave the same state. Others check sample moments or
 * frequencies within a few standard errors, using the local `moments` and `expect_moments`
 * helpers. The rest check that bad parameters throw RunEnded, write a console line and leave the
 * state as it was.
 */
#include "liball/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "liball/run.hpp"
#include "liball/stat.hpp"
#include "support/taus88_state.hpp"

namespace er = liball::ecuyer_random;
namespace rnd = liball::random;
using testsupport::taus88::after_steps;
using testsupport::taus88::set_state;
using testsupport::taus88::State;
using testsupport::taus88::state;
using testsupport::taus88::stored;

namespace {

// Sample mean and variance with their standard errors.
struct Moments {
    // se_mean and se_var are large-sample standard errors, used as the tolerance unit by
    // expect_moments.
    double mean = 0, var = 0, se_mean = 0, se_var = 0;
};
// Makes two passes: the mean first, then the central second and fourth moments about it. Needs at
// least two values, since var divides by n - 1. Example: {1, 3} gives mean 2, m2 = m4 = 1, var 2,
// se_mean sqrt(0.5) and se_var 0.
Moments moments(const std::vector<double>& x) {
    double n = static_cast<double>(x.size());
    Moments m;
    for (double v : x) m.mean += v;
    m.mean /= n;
    double m2 = 0, m4 = 0;
    for (double v : x) {
        double d = (v - m.mean) * (v - m.mean);
        m2 += d;
        m4 += d * d;
    }
    m2 /= n;
    m4 /= n;
    // The factor n / (n - 1) makes the variance unbiased; m2 stays the biased form because the
    // standard errors use it.
    m.var = m2 * n / (n - 1);
    m.se_mean = std::sqrt(m2 / n);
    // The asymptotic variance of the sample variance is (m4 - m2^2) / n.
    m.se_var = std::sqrt((m4 - m2 * m2) / n);
    return m;
}

// Draws n values and checks the mean and variance within six standard errors.
void expect_moments(const std::function<double()>& draw, double mean, double var,
                    const std::string& what, int n = 100000) {
    // All draws are kept because moments needs a second pass over them after the mean is known.
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = draw();
    Moments m = moments(x);
    // With six standard errors a correct generator fails only very rarely, even though n draws are
    // random.
    EXPECT_NEAR(m.mean, mean, 6 * m.se_mean) << what;
    EXPECT_NEAR(m.var, var, 6 * m.se_var) << what;
}

}  // namespace

using RandomTest = testsupport::taus88::Fixture;

// Each case starts from `initial`, so every value is the first draw of a run. normal(3, 4) is
// expected at 3 + 2 times the normal01 value, because the standard deviation is sqrt(4) = 2.
TEST_F(RandomTest, FirstDrawOfARunWithoutSeeding) {
    struct Case {
        const char* name;
        std::function<double()> draw;
        double expected, tolerance;
    } cases[] = {
        {"unif", [] { return rnd::unif(); }, 0.2581140134, 1e-10},
        {"unifint(1,6)", [] { return rnd::unifint(1, 6); }, 2, 0},
        {"toss", [] { return rnd::toss() ? 1.0 : 0.0; }, 1, 0},
        {"random_exponential", [] { return rnd::random_exponential(); }, 1.354354, 1e-6},
        {"normal01", [] { return rnd::normal01(); }, -0.7097847, 1e-7},
        {"normal(3,4)", [] { return rnd::normal(3, 4); }, 3 - 2 * 0.7097847, 2e-7},
        {"random_poisson(2)", [] { return rnd::random_poisson(2); }, 1, 0},
        {"gamdev(2)", [] { return rnd::gamdev(2); }, 1.741441, 1e-6},
    };
    for (const auto& c : cases) {
        // The reset keeps an earlier case's steps from shifting later cases.
        set_state(initial);
        EXPECT_NEAR(c.draw(), c.expected, c.tolerance) << c.name;
    }
}

TEST_F(RandomTest, RejectionStreamsFromTheInitialState) {
    // The first draws and the state after 2000 draws pin every step of the rejection
    // loops (the values were checked against a separate derivation of each method).
    struct Case {
        const char* name;
        std::function<double()> draw;
        std::array<double, 3> first;
        State after_2000;
    } cases[] = {
        {"random_poisson(3.5)",
         [] { return rnd::random_poisson(3.5); },
         {2, 4, 2},
         {-211327154, 1048551678, 647858481}},
        {"random_poisson(10)",
         [] { return rnd::random_poisson(10); },
         {7, 12, 8},
         {1179531899, 45388744, -855521254}},
        {"random_poisson(40)",
         [] { return rnd::random_poisson(40); },
         {35, 45, 37},
         {-157712427, -1291987541, -1352815651}},
        {"gamdev(6.5)",
         [] { return rnd::gamdev(6.5); },
         {2.9360456508401898, 9.922367068999193, 7.677206937825629},
         {126023530, 147955321, -327865368}},
        {"random_gamma(0.4, 3)",
         [] { return rnd::random_gamma(0.4, 3); },
         {0.1328398561235058, 0.15161075910001817, 6.350865909786336},
         {440106008, 659039173, -1457289010}},
        {"random_gamma(2.5, 3)",
         [] { return rnd::random_gamma(2.5, 3); },
         {19.1229961068912, 3.6403740163825606, 5.845562821339804},
         {1547912916, 317088130, 1514954040}},
        {"random_gamma(0.9, 3)",
         [] { return rnd::random_gamma(0.9, 3); },
         {0.84821105056460055, 0.90541957638677384, 8.4551776530973726},
         {562368041, -800232860, -797857483}},
        {"random_gamma(1.2, 3)",
         [] { return rnd::random_gamma(1.2, 3); },
         {2.542218236578496, 3.9235261656281644, 0.041426821615113185},
         {1897424328, 2130912980, 998251886}},
        {"random_gamma(40, 3)",
         [] { return rnd::random_gamma(40, 3); },
         {98.891320530043217, 100.2263030504152, 102.40113726614287},
         {1038672476, -267196831, 1622829894}},
        {"random_beta(0.5, 3)",
         [] { return rnd::random_beta(0.5, 3); },
         {0.000649235319481356, 0.22648642235332805, 0.011131370913791683},
         {-1820977586, -872079313, -1962842291}},
        {"random_beta(2, 5)",
         [] { return rnd::random_beta(2, 5); },
         {0.4349913289703241, 0.4240598233536337, 0.0668298681061793},
         {-736621579, 943260254, 1802524323}},
        {"random_beta(4, 4)",
         [] { return rnd::random_beta(4, 4); },
         {0.3710074923946027, 0.3794395071566398, 0.8000851447751148},
         {-1444298279, -1791764602, -733403337}},
    };
    for (const auto& c : cases) {
        set_state(initial);
        // The tolerance is relative, which works because every pinned value here is positive.
        for (double expected : c.first) EXPECT_NEAR(c.draw(), expected, 1e-13 * expected) << c.name;
        // Starting at 3 counts the three draws above, so the state is compared after exactly 2000
        // draws.
        for (int i = 3; i < 2000; ++i) c.draw();
        // Equal states mean that the same number of uniforms was used over all the rejection
        // loops.
        EXPECT_EQ(state(), c.after_2000) << c.name;
    }
}

// Compares the state after one call with `initial` advanced by a fixed count of steps. A
// metropolis call with a higher proposed density uses 0 steps, and random_gamma_v on an empty
// vector also uses 0.
TEST_F(RandomTest, NumberOfStepsTaken) {
    struct Case {
        const char* name;
        std::function<void()> call;
        int steps;
    } cases[] = {
        {"unif", [] { rnd::unif(); }, 1},
        {"toss", [] { rnd::toss(); }, 1},
        {"bernouilli", [] { rnd::bernouilli(0.3); }, 1},
        {"unifint a = b", [] { EXPECT_EQ(rnd::unifint(4, 4), 4); }, 1},
        {"random_exponential", [] { rnd::random_exponential(); }, 1},
        {"normal01", [] { rnd::normal01(); }, 2},
        {"normal", [] { rnd::normal(1, 2); }, 2},
        {"metropolis, higher proposed density", [] { rnd::metropolis(1, 2, -3, -1); }, 0},
        {"metropolis, equal densities", [] { rnd::metropolis(1, 2, -3, -3); }, 1},
        {"metropolis, density not a number", [] { rnd::metropolis(1, 2, -3, NAN); }, 1},
        {"gamdev(1)", [] { rnd::gamdev(1); }, 1},
        {"gamdev(5.9)", [] { rnd::gamdev(5.9); }, 5},
        {"random_gamma(1, 2)", [] { rnd::random_gamma(1, 2); }, 1},
        {"random_gamma_v on an empty vector", [] { rnd::random_gamma_v(2.5, 1, {}); }, 0},
        {"random_poisson(0)", [] { EXPECT_EQ(rnd::random_poisson(0), 0); }, 1},
        {"random_poisson(-3)", [] { EXPECT_EQ(rnd::random_poisson(-3), 0); }, 1},
    };
    for (const auto& c : cases) {
        // The expected state is computed before set_state, so after_steps works from `initial`
        // alone.
        State expected = after_steps(initial, c.steps);
        set_state(initial);
        c.call();
        EXPECT_EQ(state(), expected) << c.name;
    }
}

TEST_F(RandomTest, LocalStreamFormsMatchTheModuleStateForms) {
    // Rejection methods take a varying number of steps: both forms must agree on the
    // values and on the state they leave.
    struct Case {
        const char* name;
        std::function<double()> on_module;
        std::function<double(er::Taus88&)> on_local;
    } cases[] = {
        {"gamdev(6.5)", [] { return rnd::gamdev(6.5); },
         [](er::Taus88& g) { return rnd::gamdev(g, 6.5); }},
        {"random_gamma(0.4, 3)", [] { return rnd::random_gamma(0.4, 3); },
         [](er::Taus88& g) { return rnd::random_gamma(g, 0.4, 3); }},
        {"random_gamma(2.5, 3)", [] { return rnd::random_gamma(2.5, 3); },
         [](er::Taus88& g) { return rnd::random_gamma(g, 2.5, 3); }},
        {"random_beta(0.5, 3)", [] { return rnd::random_beta(0.5, 3); },
         [](er::Taus88& g) { return rnd::random_beta(g, 0.5, 3); }},
        {"random_poisson(4)", [] { return rnd::random_poisson(4); },
         [](er::Taus88& g) { return rnd::random_poisson(g, 4); }},
        {"random_poisson(60)", [] { return rnd::random_poisson(60); },
         [](er::Taus88& g) { return rnd::random_poisson(g, 60); }},
    };
    for (const auto& c : cases) {
        set_state(initial);
        // load copies the module state into a local generator. The 50 local draws leave the module
        // state alone, so the module draws that follow start from the same point.
        er::Taus88 g = er::Taus88::load();
        std::vector<double> local, module;
        for (int i = 0; i < 50; ++i) local.push_back(c.on_local(g));
        for (int i = 0; i < 50; ++i) module.push_back(c.on_module());
        EXPECT_EQ(local, module) << c.name;
        // Comparing the final states shows that both forms use the same number of steps, including
        // rejected tries.
        EXPECT_EQ(state(), stored(g)) << c.name;
    }
}

TEST_F(RandomTest, DrawsThatEqualOtherDrawsFromTheSameState) {
    struct Case {
        const char* name;
        std::function<double()> left, right;
    } cases[] = {
        {"toss = bernouilli(0.5)", [] { return double(rnd::toss()); },
         [] { return double(rnd::bernouilli(0.5)); }},
        {"gamdev(5.9) = gamdev(5)", [] { return rnd::gamdev(5.9); }, [] { return rnd::gamdev(5); }},
        {"gamdev(1) = -ln u", [] { return rnd::gamdev(1); }, [] { return -std::log(rnd::unif()); }},
        {"random_gamma(1, 2) = 2 exponential", [] { return rnd::random_gamma(1, 2); },
         [] { return 2.0 * rnd::random_exponential(); }},
        {"random_beta(2, 5) = 1 - random_beta(5, 2)", [] { return rnd::random_beta(2, 5); },
         [] { return 1 - rnd::random_beta(5, 2); }},
        {"normal(m, v) = m + sqrt(v) normal01", [] { return rnd::normal(-2, 0.25); },
         [] { return -2 + 0.5 * rnd::normal01(); }},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 100; ++i) {
            // Saves the state, draws `left`, restores the state and draws `right`, so both sides
            // see the same uniforms.
            State before = state();
            double left = c.left();
            State after = state();
            set_state(before);
            EXPECT_EQ(left, c.right()) << c.name << " draw " << i;
            // The state after `right` must equal the state after `left`, so both sides use the
            // same number of steps.
            EXPECT_EQ(state(), after) << c.name;
        }
    }
}

TEST_F(RandomTest, VectorGammaDrawsInIncreasingOrder) {
    // Filled with -1 so that any slot random_gamma_v left unwritten would fail the comparison.
    std::vector<double> v(7, -1.0);
    rnd::random_gamma_v(2.5, 0.5, v);
    State after = state();
    set_state(initial);
    // Replaying scalar draws from `initial` in index order shows that slot i gets the i-th draw.
    for (double x : v) EXPECT_EQ(x, rnd::random_gamma(2.5, 0.5));
    EXPECT_EQ(state(), after);
}

TEST_F(RandomTest, BernouilliAndMetropolisAtTheirLimits) {
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(rnd::bernouilli(0));
        EXPECT_TRUE(rnd::bernouilli(1));
        // u < 1 gives ln u < 0, the log density ratio at equal densities, so the proposal 2 is
        // accepted.
        EXPECT_EQ(rnd::metropolis(1, 2, -3, -3), 2);     // ln u < 0 always
        // A proposed log density of -1e300 against 0 is never accepted, and neither is NaN on the
        // next line.
        EXPECT_EQ(rnd::metropolis(1, 2, 0, -1e300), 1);  // never accepted
        EXPECT_EQ(rnd::metropolis(1, 2, 0, NAN), 1);
    }
}

TEST_F(RandomTest, UnifintCoversItsRangeEvenly) {
    std::map<std::int32_t, int> counts;
    const int n = 120000;
    // The six values -2 to 3 inclusive are counted.
    for (int i = 0; i < n; ++i) counts[rnd::unifint(-2, 3)]++;
    ASSERT_EQ(counts.size(), 6u);
    EXPECT_EQ(counts.begin()->first, -2);
    EXPECT_EQ(counts.rbegin()->first, 3);
    // Each value is expected 20000 times, within 6 sqrt(20000), about 849.
    for (auto [value, count] : counts) EXPECT_NEAR(count, n / 6, 6 * std::sqrt(n / 6.0)) << value;
}

TEST_F(RandomTest, ExponentialIsZeroWhenUniformRoundsToOneInFourBytes) {
    // Find a state whose next u exceeds 1 - 2^-25; stepping from there must give 0.
    er::Taus88 g = er::Taus88::load();
    // Steps a local copy until some u exceeds 1 - 2^-25. The module state is left alone until the
    // match is stored.
    for (;;) {
        // The copy is taken before next(), so the stored state is the one that yields that large
        // u.
        er::Taus88 before = g;
        if (g.next() > 1 - 0x1p-25) {
            before.store();
            break;
        }
    }
    // random_exponential then draws that same u and must return exactly zero.
    EXPECT_EQ(rnd::random_exponential(), 0.0f);
}

TEST_F(RandomTest, NormalAndExponentialMoments) {
    expect_moments([] { return rnd::normal01(); }, 0, 1, "normal01");
    expect_moments([] { return rnd::normal(10, 9); }, 10, 9, "normal(10, 9)");
    expect_moments([] { return rnd::random_exponential(); }, 1, 1, "random_exponential");
}

TEST_F(RandomTest, GammaMomentsOnEveryBranch) {
    for (double a : {1.0, 3.0, 5.9, 6.0, 6.5, 25.0}) {
        // Below 6 the order is truncated, so 5.9 acts as 5 and 1.0 as 1, while 6.5 keeps its
        // value. Unit-scale gamma has mean and variance equal to the order.
        double order = a < 6 ? std::floor(a) : a;
        expect_moments([a] { return rnd::gamdev(a); }, order, order,
                       "gamdev(" + std::to_string(a) + ")");
    }
    const double scale = 2.0;
    for (double shape : {0.05, 0.3, 0.7, 1.0, 1.2, 3.0, 40.0}) {
        // Mean is shape times scale and variance is shape times scale squared. For example, 0.3
        // gives 0.6 and 1.2.
        expect_moments([=] { return rnd::random_gamma(shape, scale); }, shape * scale,
                       shape * scale * scale, "random_gamma(" + std::to_string(shape) + ")");
    }
}

TEST_F(RandomTest, SmallShapeGammaCanBeExactlyZero) {
    int zeros = 0;
    for (int i = 0; i < 1000; ++i) {
        double x = rnd::random_gamma(0.01, 5);
        EXPECT_GE(x, 0.0);
        zeros += x == 0.0;
    }
    // A shape of 0.01 puts most of the mass near 0, so more than 100 of 1000 draws are expected to
    // be exactly 0.0.
    EXPECT_GT(zeros, 100);
}

TEST_F(RandomTest, BetaMoments) {
    struct Case {
        double a, b;
    } cases[] = {{1, 1}, {0.5, 0.5}, {2, 5}, {5, 2}, {0.3, 3}, {4, 4}, {50, 0.8}};
    for (const auto& c : cases) {
        double f = c.a + c.b;
        double mean = c.a / f;
        // For a = 2 and b = 5: f = 7, mean 2/7 and var 10 / (49 * 8), about 0.0255.
        double var = c.a * c.b / (f * f * (f + 1));
        expect_moments(
            [&] {
                double x = rnd::random_beta(c.a, c.b);
                // The range check runs on every draw inside the callable, not only on the moments.
                EXPECT_TRUE(x >= 0 && x <= 1);
                return x;
            },
            mean, var, "random_beta(" + std::to_string(c.a) + ", " + std::to_string(c.b) + ")");
    }
}

TEST_F(RandomTest, PoissonMomentsBelowAndAboveTen) {
    // 9.999 and 10.0 fall either side of 10, and 1.9e9 lies just under the 2e9 limit that ends the
    // run.
    for (double mu : {0.5, 2.0, 9.999, 10.0, 35.0, 500.0, 1.9e9}) {
        expect_moments([mu] { return rnd::random_poisson(mu); }, mu, mu,
                       "random_poisson(" + std::to_string(mu) + ")");
    }
}

TEST_F(RandomTest, PoissonFrequenciesFollowTheMassFunction) {
    // Checks every value of appreciable probability, which the moments alone would not.
    const int n = 200000;
    for (double mu : {2.0, 9.999, 10.0, 40.0}) {
        std::map<std::int32_t, int> counts;
        for (int i = 0; i < n; ++i) counts[rnd::random_poisson(mu)]++;
        if (mu < 10) {
            // Below 10 no draw above 35 may appear in 200000.
            EXPECT_LE(counts.rbegin()->first, 35);
        }
        for (int k = 0; k < 100; ++k) {
            // The mass function is computed in logs so that mu^k and k! don't overflow for k up to
            // 99.
            double p = std::exp(k * std::log(mu) - mu - std::lgamma(k + 1.0));
            double expected = n * p;
            // Values expected fewer than 200 times are skipped, so 5 sqrt(expected) stays a sound
            // normal tolerance.
            if (expected < 200) continue;
            EXPECT_NEAR(counts[k], expected, 5 * std::sqrt(expected)) << "mu " << mu << " k " << k;
        }
    }
}

TEST_F(RandomTest, FirstPoissonDrawIsTheFirstCumulativeAboveU) {
    // u is drawn and the state is reset, so random_poisson(2) sees the same uniform.
    double u = rnd::unif();
    set_state(initial);
    double term = std::exp(-2.0), cumulative = term;
    std::int32_t k = 0;
    // Inverts the cumulative sum. For u = 0.2581140134, e^-2 ≈ 0.1353 < u, then k = 1 adds 0.2707
    // to reach 0.4060 > u, giving 1.
    while (u > cumulative) {
        ++k;
        term *= 2.0 / k;
        cumulative += term;
    }
    EXPECT_EQ(rnd::random_poisson(2), k);
}

TEST_F(RandomTest, BadParametersEndTheRunAndLeaveTheState) {
    // Three draws move the state away from `initial` before it is saved for comparison.
    for (int i = 0; i < 3; ++i) rnd::unif();
    const State before = state();
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {"gamdev(0.5)", [] { rnd::gamdev(0.5); }, "gamma with parameter <1\n"},
        {"gamdev(-1)", [] { rnd::gamdev(-1); }, "gamma with parameter <1\n"},
        {"random_gamma(0, 1)", [] { rnd::random_gamma(0, 1); },
         "SHAPE PARAMETER VALUE MUST BE POSITIVE\n"},
        {"random_gamma(-2, 1)", [] { rnd::random_gamma(-2, 1); },
         "SHAPE PARAMETER VALUE MUST BE POSITIVE\n"},
        {"random_gamma(1e-17, 1)", [] { rnd::random_gamma(1e-17, 1); },
         "SHAPE PARAMETER VALUE TOO SMALL\n"},
        {"random_gamma_v(0, ...)",
         [] {
             std::vector<double> v(3);
             rnd::random_gamma_v(0, 1, v);
         },
         "SHAPE PARAMETER VALUE MUST BE POSITIVE\n"},
        {"random_beta(0, 1)", [] { rnd::random_beta(0, 1); },
         "IMPERMISSIBLE SHAPE PARAMETER VALUE(S)\n"},
        {"random_beta(1, -1)", [] { rnd::random_beta(1, -1); },
         "IMPERMISSIBLE SHAPE PARAMETER VALUE(S)\n"},
        {"random_poisson(3e9)", [] { rnd::random_poisson(3e9); },
         "random_poisson with a mean not a number or above 2e9: 3e+09\n"},
        {"random_poisson(nan)", [] { rnd::random_poisson(std::nan("")); },
         "random_poisson with a mean not a number or above 2e9: nan\n"},
    };
    for (const auto& c : cases) {
        // Clearing first means only this call's line is compared.
        console.clear();
        EXPECT_THROW(c.call(), liball::RunEnded) << c.name;
        EXPECT_EQ(console.str(), c.line) << c.name;
        // A failing call must end the run before it takes any step.
        EXPECT_EQ(state(), before) << c.name;
    }
}

TEST_F(RandomTest, BoundedChinFarInTheLowerChiSquareTail) {
    // With s2 = 1 and nu = 30 the bounds 7 and 10 put p between about 8e-11 and 1e-8,
    // where the chi-square quantile comes from far in its lower tail.
    const double s2 = 1, nu = 30, lo = 7, hi = 10, split = 8;
    // Since x = s2 nu / q, a larger x gives a smaller chi-square value, so g_lo > g_split > g_hi.
    const double g_lo = liball::stat::chi_squared(s2 * nu / lo, nu);
    const double g_hi = liball::stat::chi_squared(s2 * nu / hi, nu);
    const double g_split = liball::stat::chi_squared(s2 * nu / split, nu);
    // The truncated probability of a draw at most `split` is the share of the bounded range from
    // lo to split.
    const double below_split = (g_lo - g_split) / (g_lo - g_hi);  // P(draw <= split)
    const int n = 10000;
    int finite = 0, inside = 0, at_most_split = 0;
    for (int i = 0; i < n; ++i) {
        const double x = rnd::chin_bounded(s2, nu, lo, hi);
        finite += std::isfinite(x);
        // The 1e-6 relative slack allows for rounding in the far-tail quantile.
        inside += x >= lo * (1 - 1e-6) && x <= hi * (1 + 1e-6);
        at_most_split += x <= split;
    }
    EXPECT_EQ(finite, n);
    EXPECT_EQ(inside, n);
    // This is a binomial tolerance of six standard deviations around n times below_split.
    EXPECT_NEAR(at_most_split, n * below_split, 6 * std::sqrt(n * below_split * (1 - below_split)));
    // No draw may have written a console line.
    EXPECT_EQ(console.lines().size(), 0u);
}
