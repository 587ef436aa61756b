#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "liball/random.hpp"
#include "liball/run.hpp"
#include "liball/stat.hpp"
#include "support/matrices.hpp"
#include "support/taus88_state.hpp"
#include "support/thrown.hpp"

namespace er = liball::ecuyer_random;
namespace rnd = liball::random;
using liball::Index;
using liball::Mat8;
using testsupport::expect_near;
using testsupport::from_rows;
using testsupport::product;
using testsupport::taus88::set_state;
using testsupport::taus88::State;
using testsupport::taus88::state;
using testsupport::taus88::stored;

namespace {

Mat8 transpose(const Mat8& a) {
    Mat8 t(a.cols(), a.rows());
    for (Index j = 0; j < a.cols(); ++j)
        for (Index i = 0; i < a.rows(); ++i) t(j, i) = a(i, j);
    return t;
}

// Element-wise mean of many matrix draws, checked against `expected` within six standard errors.
void expect_mean(const std::function<Mat8()>& draw, const Mat8& expected, int n,
                 const std::string& what) {
    const Index m = expected.rows();
    Mat8 sum(m, m), sum2(m, m);
    for (int k = 0; k < n; ++k) {
        Mat8 w = draw();
        for (Index j = 0; j < m; ++j)
            for (Index i = 0; i < m; ++i) {
                sum(i, j) += w(i, j);
                sum2(i, j) += w(i, j) * w(i, j);
            }
    }
    for (Index j = 0; j < m; ++j)
        for (Index i = 0; i < m; ++i) {
            double mean = sum(i, j) / n;
            double se = std::sqrt((sum2(i, j) / n - mean * mean) / n);
            EXPECT_NEAR(mean, expected(i, j), 6 * se) << what << " at (" << i << "," << j << ")";
        }
}

// Draws x of a scaled inverse chi-square with scale s2 and nu degrees of freedom: the sample
// mean within six standard errors, the sample variance within var_rel relative.
void expect_scaled_inverse_chi_square(const std::vector<double>& x, double s2, double nu,
                                      double var_rel) {
    const double n = static_cast<double>(x.size());
    double sum = 0, sum2 = 0;
    for (double v : x) {
        sum += v;
        sum2 += v * v;
    }
    double mean = sum / n, var = sum2 / n - mean * mean;
    double true_mean = s2 * nu / (nu - 2);
    double true_var = 2 * nu * nu * s2 * s2 / ((nu - 2) * (nu - 2) * (nu - 4));
    EXPECT_NEAR(mean, true_mean, 6 * std::sqrt(true_var / n));
    EXPECT_NEAR(var, true_var, var_rel * true_var);
}

}  // namespace

using WishartTest = testsupport::taus88::Fixture;

// ---- scaled inverse chi-square ------------------------------------------------------------

TEST_F(WishartTest, ChinOfAZeroScaleIsZeroWithoutAStep) {
    for (double s2 : {0.0, 1e-51, -3.0}) {
        EXPECT_EQ(rnd::chin(s2, 4), 0.0);
        EXPECT_EQ(state(), initial);
    }
}

TEST_F(WishartTest, ChinStaysInItsWindowWithTheRightMoments) {
    const double s2 = 2, nu = 30;
    const double hw = 14 * s2 / std::sqrt(nu);
    std::vector<double> x(100000);
    for (double& v : x) {
        v = rnd::chin(s2, nu);
        ASSERT_GE(v, std::max(0.0, s2 - hw));
        ASSERT_LE(v, s2 + hw);
    }
    expect_scaled_inverse_chi_square(x, s2, nu, 0.05);
}

TEST_F(WishartTest, ChinStreamFromTheInitialState) {
    // Checked against a separate derivation of the method.
    const double first[] = {1.4395867748117537, 2.8696632954104357, 2.0666484564411176};
    for (double expected : first) EXPECT_NEAR(rnd::chin(2, 30), expected, 1e-13);
    for (int i = 3; i < 2000; ++i) rnd::chin(2, 30);
    EXPECT_EQ(state(), (State{775779735, -94406808, 1642264614}));
}

TEST_F(WishartTest, ChinWithoutPositiveFiniteDegreesOfFreedomEndsTheRun) {
    for (double nu : {0.0, -2.0, std::nan(""), HUGE_VAL}) {
        console.clear();
        EXPECT_THROW(rnd::chin(1.5, nu), liball::RunEnded) << nu;
        EXPECT_EQ(
            console.str().rfind("chin with impermissible scale or degrees of freedom: 1.5", 0), 0u)
            << console.str();
        EXPECT_EQ(state(), initial);
    }
}

TEST_F(WishartTest, BoundedChinTakesOneStepAndKeepsToItsBounds) {
    er::Taus88 g = er::Taus88::load();
    g.next();
    double x = rnd::chin_bounded(2, 8, 1.5, 2.5);
    EXPECT_EQ(state(), stored(g));
    EXPECT_GE(x, 1.5);
    EXPECT_LE(x, 2.5);
    for (int i = 0; i < 2000; ++i) {
        x = rnd::chin_bounded(2, 8, 1.5, 2.5);
        ASSERT_TRUE(x >= 1.5 - 1e-9 && x <= 2.5 + 1e-9) << x;
    }
    EXPECT_NEAR(rnd::chin_bounded(2, 8, 1.7, 1.7), 1.7, 1e-6);
}

TEST_F(WishartTest, BoundedChinStreamsFromTheInitialState) {
    // Three draws from the initial state.  Up to 2000 degrees of freedom, and above for bounds
    // in one half of the chi-square, to the bit (1999.9, not a 4-byte real, is rounded in the
    // distribution function alone).  Above 2000 with bounds either side of the median, where
    // the distribution function is a normal approximation off by about 1e-5, against the
    // quantile of the truncated distribution at the same uniforms to 50 digits (mpmath).
    struct Case {
        double s2, nu, lo, hi;
        double draws[3];
        double relative_tolerance = 0;
    } cases[] = {
        {2, 8, 1.5, 2.5, {1.7252408326516786, 2.1234440375326713, 1.7376049745825217}},
        {1, 3.5, 0.2, 5, {0.71778962636954602, 1.6078016517357252, 0.73834855457604265}},
        {1, 0.7, 0.05, 50, {0.65695917845227114, 4.3546552803088314, 0.69793386560129778}},
        {1, 2000, 0.999, 1.001, {0.99951590706146165, 1.0003575760339933, 0.99954391905049533}},
        {1, 1999.9, 0.99, 1.01, {0.99518736622617143, 1.0034878894012991, 0.99546478486137646}},
        {1, 5, 1e-3, 1e-2, {0.0099457964409133265, 0.0099844477232152225, 0.0099479012864251374}},
        {1, 2000, 0.9, 0.95, {0.93317935822440345, 0.94472621925978972, 0.93375956797159854}},
        {1, 3000, 0.9, 0.95, {0.93764264531182273, 0.94621040298433101, 0.93808251926086517}},
        {2, 100, 1e7, 1e8, {10059890.58379552, 10229885.291604852, 10063728.059686182}},
        {1, 30, 7, 10, {7.1605843981561081, 7.6242837820686571, 7.1709293659185445}},
        {1, 2000, 1.05, 1.2, {1.0550064777250832, 1.0677818320398536, 1.0553169411019887}},
        {1, 3000, 10, 100, {10.002211588904782, 10.00842033547921, 10.00235286156631}},
        {1,
         2001,
         0.999,
         1.001,
         {0.99951590709244667, 1.0003575760080766, 0.99954391908068693},
         1e-12},
        {2,
         2001,
         1.998,
         2.002,
         {1.9990318141848933, 2.0007151520161531, 1.9990878381613739},
         1e-12},
        {1, 5000, 0.95, 1.1, {0.98747282782180663, 1.0095792354882753, 0.98830510381400475}, 1e-12},
    };
    for (const auto& c : cases) {
        set_state(initial);
        for (double expected : c.draws)
            EXPECT_NEAR(rnd::chin_bounded(c.s2, c.nu, c.lo, c.hi), expected,
                        c.relative_tolerance * expected)
                << c.s2 << " " << c.nu << " " << c.lo << " " << c.hi;
    }
}

// Above 2000 degrees of freedom the bounds' probabilities must come from the tails that the
// quantile inverts, else the draws pile up on the bounds.
TEST_F(WishartTest, BoundedChinAbove2000DegreesOfFreedomKeepsToItsUniform) {
    // Many draws between bounds either side of the median: none on a bound, and each at the
    // uniform's point of the truncated distribution function.
    const double s2 = 1, nu = 2001, lo = 0.999, hi = 1.001;
    const auto lower_tail = [&](double x) {
        return std::exp(liball::stat::chi_squared_log_tails(s2 * nu / x, nu).lower);
    };
    const double g_lo = lower_tail(lo), g_hi = lower_tail(hi);
    int on_a_bound = 0;
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        er::Taus88 g = er::Taus88::load();
        const double u = g.next();
        const double x = rnd::chin_bounded(s2, nu, lo, hi);
        ASSERT_TRUE(x >= lo && x <= hi) << x;
        on_a_bound += x == lo || x == hi;
        worst = std::max(worst, std::fabs((g_lo - lower_tail(x)) / (g_lo - g_hi) - u));
    }
    EXPECT_EQ(on_a_bound, 0);
    EXPECT_LT(worst, 1e-10);
}

TEST_F(WishartTest, BoundedChinWithWideBoundsFollowsTheScaledInverseChiSquare) {
    const double s2 = 2, nu = 30;
    std::vector<double> x(50000);
    for (double& v : x) v = rnd::chin_bounded(s2, nu, 1e-3, 1e3);
    expect_scaled_inverse_chi_square(x, s2, nu, 0.08);
}

namespace {

// ln(e^a + e^b) in long double.
long double log_add_exp(long double a, long double b) {
    const long double high = std::max(a, b);
    if (high == -INFINITY) return high;
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

// ln of a tail of the chi-square distribution at y: for nu = 2m degrees of freedom from
// the Poisson sums e^(-y/2) (y/2)^k / k! over k < m (upper) or k >= m (lower); for nu = 5
// from Q = erfc(sqrt(y/2)) + sqrt(2y/pi) e^(-y/2) (1 + y/3).  Long double throughout.
long double log_chi_square_tail(double nu, long double y, bool upper) {
    const long double h = y / 2;
    if (nu == 5) {
        const long double q =
            std::erfc(std::sqrt(h)) +
            std::sqrt(2 * y / std::numbers::pi_v<long double>) * std::exp(-h) * (1 + y / 3);
        return upper ? std::log(q) : std::log1p(-q);
    }
    const int m = static_cast<int>(nu / 2);
    const auto log_term = [&](int k) { return k * std::log(h) - std::lgamma(k + 1.0L) - h; };
    long double sum = -INFINITY;
    if (upper) {
        for (int k = 0; k < m; ++k) sum = log_add_exp(sum, log_term(k));
    } else {
        for (int k = m; k < m + 100000; ++k) {
            const long double t = log_term(k);
            sum = log_add_exp(sum, t);
            if (k > h && t < sum - 50) break;
        }
    }
    return sum;
}

}  // namespace

TEST_F(WishartTest, BoundedChinKeepsItsSpreadWithBothBoundsInOneTail) {
    // The draw is s2 nu / q with q where the tail T of the chi-square is (1 - u) T(s2 nu / lo)
    // + u T(s2 nu / hi) for the one uniform u: checked through tails from closed forms.
    struct Case {
        double s2, nu, lo, hi;
        bool upper;  // the tail of the bounds' half
    } cases[] = {
        {1, 5, 1e-3, 1e-2, true},    // both tails of the distribution function round to 1
        {1, 100, 0.01, 0.2, true},   // the same
        {1, 100, 1e-6, 1e-5, true},  // upper tails near e^-5e6
        {1, 3000, 0.01, 0.1, true},  // the same above 2000 degrees of freedom
        {1, 3000, 0.9, 0.95, true}, {1, 5, 1e3, 1e4, false},  // lower tails near 1e-9
        {2, 100, 1e7, 1e8, false},  // lower tails below the reals: was infinity
        {1, 3000, 10, 100, false},  // the same above 2000 degrees of freedom
        {2, 8, 1.5, 2.5, false},    // the bounds either side of the median
    };
    for (const auto& c : cases) {
        set_state(initial);
        er::Taus88 g = er::Taus88::load();
        const long double u = g.next();
        const double x = rnd::chin_bounded(c.s2, c.nu, c.lo, c.hi);
        EXPECT_EQ(state(), stored(g)) << c.nu << " " << c.lo;
        EXPECT_TRUE(x >= c.lo && x <= c.hi) << x << " outside " << c.lo << " " << c.hi;
        const long double expected =
            log_add_exp(std::log1p(-u) + log_chi_square_tail(c.nu, c.s2 * c.nu / c.lo, c.upper),
                        std::log(u) + log_chi_square_tail(c.nu, c.s2 * c.nu / c.hi, c.upper));
        const long double got = log_chi_square_tail(c.nu, c.s2 * c.nu / x, c.upper);
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected),
                    1e-7 + 1e-10 * std::fabs(static_cast<double>(expected)))
            << c.s2 << " " << c.nu << " " << c.lo << " " << c.hi << ": " << x;
    }
}

// As s2 falls to 0 the density s2-free part x^-(nu/2 + 1) is all that is left on [lo, hi]:
// the draw at u is x with x^-a = (1 - u) lo^-a + u hi^-a, a = nu / 2, also at s2 = 0
// (was 0 / 0), and the inversion of the chi-square tails meets it where s2 is small.
TEST_F(WishartTest, BoundedChinOfAZeroScaleIsTheLimitOfSmallScales) {
    struct Case {
        double s2, nu, lo, hi, rel;
    } cases[] = {
        {0, 5, 1, 2, 1e-15},
        {0, 0.01, 1, 2, 1e-15},
        {0, 1e6, 1, 2, 1e-12},
        {0, 5, 1e-300, 1e300, 1e-15},
        {0, 5, 0, 2, 0},
        {1e-300, 5, 1, 2, 1e-15},
        // The chi-square values of the bounds just above 1e-20, where the tails are inverted.
        {1e-19, 5, 1, 2, 1e-12},
        {3e-21, 8, 0.1, 0.3, 1e-12},
    };
    for (const auto& c : cases) {
        set_state(initial);
        er::Taus88 g = er::Taus88::load();
        const long double u = g.next(), a = c.nu / 2;
        const double expected =
            c.lo == 0
                ? 0.0
                : static_cast<double>(std::pow((1 - u) * std::pow(c.lo, -a) +
                                                   u * std::pow(static_cast<long double>(c.hi), -a),
                                               -1 / a));
        const double x = rnd::chin_bounded(c.s2, c.nu, c.lo, c.hi);
        EXPECT_EQ(state(), stored(g)) << c.s2 << " " << c.nu;
        EXPECT_TRUE(x >= c.lo && x <= c.hi) << x;
        EXPECT_NEAR(x, expected, c.rel * expected) << c.s2 << " " << c.nu << " " << c.lo;
    }
}

// Arguments that leave no value in [lo, hi] to draw are the caller's fault, never NaN.
TEST_F(WishartTest, BoundedChinWithoutADrawIsAContractViolation) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double s2, nu, lo, hi;
    } cases[] = {
        {-1, 5, 1, 2},  {nan, 5, 1, 2}, {inf, 5, 1, 2}, {1e308, 5, 1, 2},
        {1, nan, 1, 2}, {1, inf, 1, 2}, {1, 5, 2, 1},   {1, 5, -1, 2},
        {1, 5, nan, 2}, {1, 5, 1, nan}, {0, 5, 0, 0},   {0, 5, inf, inf},
    };
    for (const auto& c : cases) {
        const testsupport::Thrown thrown =
            testsupport::thrown_by([&] { rnd::chin_bounded(c.s2, c.nu, c.lo, c.hi); });
        EXPECT_EQ(thrown.kind, testsupport::Kind::contract_violation)
            << c.s2 << " " << c.nu << " " << c.lo << " " << c.hi;
        EXPECT_TRUE(thrown.message.starts_with("chin_bounded: scale")) << thrown.message;
        EXPECT_EQ(state(), initial);
    }
}

TEST_F(WishartTest, BoundedMetropolisStepProposalAndDecision) {
    // From the initial state u1 = 0.2581140134, u2 = 0.6790318808.
    const double u1 = 0.2581140134;
    struct Case {
        double s2, lo, hi, x0, proposal;
        int steps;  // 1 when the chi-square(5) density rises towards the proposal
    } cases[] = {
        {1, 0, 1, 3, 3 + u1, 2},      // density falls a little; ln u2 is far lower: accepted
        {2, 0, 0.5, 6, 3 + u1, 1},    // the current value is divided by s2 in the proposal
        {1, 0, 1, 1, 1 + u1, 1},      // density rises: accepted without a second step
        {1, 1, 3, 2, 2 + 2 * u1, 1},  // the window is hi s2 - lo s2
    };
    for (const auto& c : cases) {
        set_state(initial);
        er::Taus88 g = er::Taus88::load();
        for (int i = 0; i < c.steps; ++i) g.next();
        double x = rnd::chin_bounded_not(c.s2, 5, c.lo, c.hi, c.x0);
        EXPECT_NEAR(x, c.proposal, 1e-9) << c.x0;
        EXPECT_EQ(state(), stored(g)) << c.x0;
    }
    set_state(initial);
    EXPECT_EQ(rnd::chin_bounded_not(1, 5, 0, 20, 4), 4.0);  // proposal 9.16: ln u2 is too high
}

// ---- Cholesky factor and generalised inverse ----------------------------------------------

TEST_F(WishartTest, UpperCholeskyFactorDropsZeroPivots) {
    struct Case {
        Mat8 a, u;
    } cases[] = {
        {from_rows({{4, 2}, {2, 5}}), from_rows({{2, 1}, {0, 2}})},
        {from_rows({{4, 2}, {2, 1}}), from_rows({{2, 0}, {0, 0}})},
        {from_rows({{4, 99}, {2, 5}}),
         from_rows({{2, 1}, {0, 2}})},  // the strict upper triangle is not read
        // a dropped pivot clears its whole row and column, the part already factored too
        {from_rows({{1, 0, 0}, {1, 1, 0}, {2, 1, 6}}),
         from_rows({{1, 0, 2}, {0, 0, 0}, {0, 0, 1.4142135623730951}})},
        {Mat8(), Mat8()},
    };
    for (const auto& c : cases) {
        Mat8 u(3, 1, 7.0);
        rnd::chols4_ev(c.a, u);
        expect_near(u, c.u, 1e-15, "chols4_ev");
    }
}

TEST_F(WishartTest, UpperCholeskyFactorReproducesTheMatrix) {
    Mat8 x = from_rows({{1, 2, 0}, {-1, 0.5, 3}, {2, 1, 1}, {0, -2, 1}});
    Mat8 a = product(transpose(x), x);
    Mat8 u;
    rnd::chols4_ev(a, u);
    for (Index j = 0; j < 3; ++j)
        for (Index i = j + 1; i < 3; ++i) EXPECT_EQ(u(i, j), 0.0);
    expect_near(product(transpose(u), u), a, 1e-12, "U'U");
}

TEST_F(WishartTest, NegativePivotEndsTheRunWithItsRow) {
    Mat8 u;
    EXPECT_THROW(rnd::chols4_ev(from_rows({{1, 0, 0}, {0, 2, 0}, {2, 0, 1}}), u), liball::RunEnded);
    EXPECT_EQ(console.str(), " Matrix not semipositive-definite, row  3\n");
}

TEST_F(WishartTest, GeneralisedInverseOfSmallMatrices) {
    struct Case {
        Mat8 a, inverse;
        std::int32_t rank;
    } cases[] = {
        {from_rows({{4, 2}, {2, 5}}), from_rows({{0.3125, -0.125}, {-0.125, 0.25}}), 2},
        {from_rows({{4, 2}, {2, 1}}), from_rows({{0.25, 0}, {0, 0}}), 1},
        {from_rows({{-1, 0}, {0, 2}}), from_rows({{0, 0}, {0, 0.5}}),
         1},  // a negative pivot is dropped
        {from_rows({{4, 77}, {2, 5}}), from_rows({{0.3125, -0.125}, {-0.125, 0.25}}), 2},
        {from_rows({{0, 0}, {0, 0}}), from_rows({{0, 0}, {0, 0}}), 0},
    };
    for (auto& c : cases) {
        std::int32_t rank = -1;
        rnd::ginv(c.a.values(), 2, 1e-20, rank);
        EXPECT_EQ(rank, c.rank);
        expect_near(c.a, c.inverse, 1e-15, "ginv");
    }
    std::vector<double> at_tol{0.25};  // a pivot equal to tol is kept
    std::int32_t kept = 0;
    rnd::ginv(at_tol, 1, 0.25, kept);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(at_tol[0], 4.0);

    std::vector<double> none{3.0};
    std::int32_t rank = -1;
    rnd::ginv(none, 0, 1e-20, rank);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(none[0], 3.0);
}

TEST_F(WishartTest, GeneralisedInverseOfLargerMatrices) {
    // Full rank: A G = I.
    Mat8 x = from_rows({{1, 2, 0, 1, 3},
                        {-1, 0.5, 3, 0, 1},
                        {2, 1, 1, 2, 0},
                        {0, -2, 1, 1, 1},
                        {1, 1, 1, -1, 2},
                        {0, 3, -1, 0, 1}});
    Mat8 a = product(transpose(x), x);
    Mat8 g = a;
    std::int32_t rank = 0;
    rnd::ginv(g.values(), 5, 1e-20, rank);
    EXPECT_EQ(rank, 5);
    Mat8 identity(5, 5);
    for (Index i = 0; i < 5; ++i) identity(i, i) = 1;
    expect_near(product(a, g), identity, 1e-10, "A G");

    // Rank 2 (columns 2 and 4 depend on 1 and 3): A G A = A, and G is symmetric.
    Mat8 y = from_rows({{1, 2, 0, 1}, {-1, -2, 3, 2}, {2, 4, 1, 3}, {0, 0, 1, 1}, {1, 2, 1, 2}});
    Mat8 s = product(transpose(y), y);
    Mat8 h = s;
    rnd::ginv(h.values(), 4, 1e-8, rank);
    EXPECT_EQ(rank, 2);
    expect_near(product(product(s, h), s), s, 1e-9, "A G A");
    expect_near(h, transpose(h), 0, "symmetry");
    for (Index i = 0; i < 4; ++i) {
        EXPECT_EQ(h(1, i), 0.0);
        EXPECT_EQ(h(3, i), 0.0);
    }
}

// ---- Wishart and inverse Wishart ----------------------------------------------------------

TEST_F(WishartTest, OneDimensionalWishartIsAScaledGamma) {
    Mat8 s(1, 1, 3.0), w(1, 1);
    rnd::wish(1, s, w, 9);
    State after = state();
    set_state(initial);
    EXPECT_NEAR(w(0, 0), 3.0 * 2 * rnd::gamdev(4.5) / 9, 1e-14);
    EXPECT_EQ(state(), after);
}

TEST_F(WishartTest, WishartDrawsColumnByColumn) {
    const std::int32_t df = 7;
    Mat8 s = from_rows({{1, 0}, {0, 1}});
    Mat8 w(3, 3, -5.0);  // larger than n: only the leading 2 x 2 block is written
    rnd::wish(2, s, w, df);

    set_state(initial);
    er::Taus88 g = er::Taus88::load();
    double t11 = std::sqrt(2 * rnd::gamdev(g, 3.5));
    double t22 = std::sqrt(2 * rnd::gamdev(g, 3.0));
    double t12 = rnd::normal01(g);
    EXPECT_EQ(state(), initial);
    set_state(stored(g));
    EXPECT_NEAR(w(0, 0), t11 * t11 / df, 1e-14);
    EXPECT_NEAR(w(0, 1), t11 * t12 / df, 1e-14);
    EXPECT_NEAR(w(1, 0), t11 * t12 / df, 1e-14);
    EXPECT_NEAR(w(1, 1), (t12 * t12 + t22 * t22) / df, 1e-14);
    EXPECT_EQ(w(2, 2), -5.0);
    EXPECT_EQ(w(0, 2), -5.0);
}

TEST_F(WishartTest, WishartMeanIsTheScaleMatrix) {
    Mat8 s = from_rows({{2, 0.5, -0.3}, {0.5, 1, 0.2}, {-0.3, 0.2, 0.8}});
    struct Case {
        std::int32_t df;
        Index short_row;  // the diagonal chi-square drawn with one degree of freedom less, or -1
    } cases[] = {
        {14, -1},  // 14, 13, 12 degrees of freedom on the diagonal: all exact
        {8, 1},    // 8, 7, 6: the gamma order 3.5 of the 7 is truncated to 3
    };
    for (const auto& c : cases) {
        // E T'T = df I, less 1 at the short row: E W = S - U(row,:)' U(row,:) / df.
        Mat8 expected = s;
        if (c.short_row >= 0) {
            Mat8 u;
            rnd::chols4_ev(s, u);
            for (Index j = 0; j < 3; ++j)
                for (Index k = 0; k < 3; ++k)
                    expected(j, k) -= u(c.short_row, j) * u(c.short_row, k) / c.df;
        }
        expect_mean(
            [&] {
                Mat8 w(3, 3);
                rnd::wish(3, s, w, c.df);
                return w;
            },
            expected, 20000, "df " + std::to_string(c.df));
    }
}

TEST_F(WishartTest, WishartFailures) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {"df = n",
         [] {
             Mat8 s = from_rows({{1, 0}, {0, 1}}), w(2, 2);
             rnd::wish(2, s, w, 2);
         },
         "gamma with parameter <1\n"},
        {"S not semi-definite",
         [] {
             Mat8 s = from_rows({{1, 2}, {2, 1}}), w(2, 2);
             rnd::wish(2, s, w, 5);
         },
         " Matrix not semipositive-definite, row  2\n"},
        {"S not semi-definite with n = 0",
         [] {
             Mat8 s = from_rows({{1, 2}, {2, 1}}), w(2, 2);
             rnd::wish(0, s, w, 5);
         },
         " Matrix not semipositive-definite, row  2\n"},
    };
    for (const auto& c : cases) {
        console.clear();
        EXPECT_THROW(c.call(), liball::RunEnded) << c.name;
        EXPECT_EQ(console.str(), c.line) << c.name;
    }
    set_state(initial);
    Mat8 s = from_rows({{1, 0}, {0, 1}}), w(2, 2, 4.0);
    rnd::wish(0, s, w, 5);
    EXPECT_EQ(w, Mat8(2, 2, 4.0));
    EXPECT_EQ(state(), initial);
    Mat8 small(1, 1);
    using testsupport::contract_violation, testsupport::thrown_by;
    EXPECT_EQ(thrown_by([&] { rnd::wish(2, s, small, 5); }),
              contract_violation("wish: W must be at least 2 x 2 but it is 1 x 1"));
    EXPECT_EQ(thrown_by([&] { rnd::wish(3, s, w, 5); }),
              contract_violation("wish: S must be square and at least 3 x 3 but it is 2 x 2"));
    EXPECT_EQ(thrown_by([&] { rnd::invwish_mat(Mat8(3, 2), 5); }),
              contract_violation("invwish_mat: S must have at least as many columns as rows, it "
                                 "is 3 x 2"));
    std::int32_t rank = 0;
    std::vector<double> three(3);
    EXPECT_EQ(thrown_by([&] { rnd::ginv(three, 2, 1e-20, rank); }),
              contract_violation("ginv: the block has 3 elements, fewer than 2 x 2"));
    EXPECT_EQ(state(), initial);
}

TEST_F(WishartTest, ScalarInverseWishartIsAScaledInverseGamma) {
    double x = rnd::invwish_sc(2, 12);
    State after = state();
    set_state(initial);
    EXPECT_NEAR(x, 12 / rnd::gamdev(6), 1e-12 * x);
    EXPECT_EQ(state(), after);
    EXPECT_EQ(rnd::invwish_sc(0, 12), 0.0);
}

TEST_F(WishartTest, InverseWishartDropsSingularDirections) {
    Mat8 s = from_rows({{2, 0}, {0, 0}});
    Mat8 r = rnd::invwish_mat(s, 9);
    set_state(initial);
    double scalar = rnd::invwish_sc(2, 9);  // the same first gamma draw
    EXPECT_NEAR(r(0, 0), scalar, 1e-12 * scalar);
    EXPECT_EQ(r(0, 1), 0.0);
    EXPECT_EQ(r(1, 0), 0.0);
    EXPECT_EQ(r(1, 1), 0.0);
}

TEST_F(WishartTest, InverseWishartMean) {
    // W has mean S^-1, so its scale is S^-1 / df and E W^-1 = df S / (df - p - 1).
    Mat8 s = from_rows({{2, 0.5}, {0.5, 1}});
    const std::int32_t df = 20;
    Mat8 expected = s;
    for (double& v : expected.values()) v *= df / (df - 2.0 - 1.0);
    expect_mean([&] { return rnd::invwish_mat(s, df); }, expected, 40000, "invwish_mat");
}
