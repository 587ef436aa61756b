/*
 * Checks the liball::stat routines against hand-worked values: two-pass variance, dot products,
 * mean, covariance, centred and uncentred correlation, the normal log-likelihood and the normal
 * density. The StatTwoVectors suites get a fresh console capture for each test, so each test can
 * compare the whole console text with the warnings it expects. Unequal lengths are pinned down
 * closely: a longer y warns and still enters some sums over all of y, while a shorter y warns and
 * then throws a contract violation naming the routine that found it.
 */
#include "liball/stat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/thrown.hpp"

namespace st = liball::stat;
using Vec = std::vector<double>;

namespace {

// Compared with the whole console text, so one copy stands for exactly one warning.
const char* const lengths_warning = "lengths of x and y differ, covar\n";

}  // namespace

using StatTwoVectors = testsupport::ConsoleTest;

TEST(StatVariance, TwoPassSampleVariance) {
    // Mean 2.5, squared deviations 2.25 + 0.25 + 0.25 + 2.25 = 5, divided by n - 1 = 3.
    EXPECT_DOUBLE_EQ(st::compute_var(Vec{1, 2, 3, 4}), 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(st::compute_var(Vec{1, 2, 3}), 1.0);
    // A large common offset: the deviations are exact, a sum-of-squares form would lose
    // every digit here.
    EXPECT_DOUBLE_EQ(st::compute_var(Vec{1e9 + 1, 1e9 + 2, 1e9 + 3, 1e9 + 4}), 5.0 / 3.0);
}

TEST(StatVariance, DegenerateLengthsFollowTheArithmetic) {
    // One element divides zero by zero; the empty vector gives negative zero, which EXPECT_EQ
    // alone would not tell from positive zero.
    EXPECT_TRUE(std::isnan(st::compute_var(Vec{7.5})));
    const double empty = st::compute_var(Vec{});
    EXPECT_EQ(empty, 0.0);
    EXPECT_TRUE(std::signbit(empty));
}

TEST(StatDot, AscendingSumOverTheLengthOfX) {
    EXPECT_EQ(st::dot(Vec{1, 2, 3}, Vec{4, 5, 6}), 32.0);
    // 1*4 + 2*5 = 14.
    EXPECT_EQ(st::dot(Vec{1, 2}, Vec{4, 5, 6}), 14.0);  // a longer y: its tail unread
    EXPECT_EQ(st::dot(Vec{}, Vec{}), 0.0);
    // In ascending order, 1e16 + 1 rounds the 1 away before the -1e16 cancels.
    EXPECT_EQ(st::dot(Vec{1e16, 1, -1e16}, Vec{1, 1, 1}), 0.0);
    EXPECT_EQ(st::sum_of_squares(Vec{3, 4}), 25.0);
}

TEST(StatDotDeathTest, AShorterYStopsTheProgram) {
    // The empty pattern accepts any output, so only the ending of the process is checked.
    EXPECT_DEATH(st::dot(Vec{1, 2, 3}, Vec{1, 2}), "");
}

TEST(StatMean, ArithmeticMean) {
    EXPECT_DOUBLE_EQ(st::mean(Vec{1, 2, 3, 4}), 2.5);
    EXPECT_DOUBLE_EQ(st::mean(Vec{-3.0}), -3.0);
    EXPECT_TRUE(std::isnan(st::mean(Vec{})));
}

TEST_F(StatTwoVectors, CovarianceDividesByTheLengthOfX) {
    // Deviation products 1 + 0 + 1 = 2, divided by the 3 elements of x rather than by n - 1.
    EXPECT_NEAR(st::compute_covar(Vec{1, 2, 3}, Vec{1, 2, 3}), 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(st::compute_covar(Vec{1, 2, 3}, Vec{3, 2, 1}), -2.0 / 3.0, 1e-15);
    EXPECT_EQ(console.str(), "");
}

TEST_F(StatTwoVectors, CovarianceWithLongerYWarnsAndSumsAllOfY) {
    // Sy = 7 over all three elements, divided by 2: 1 - 1 * 3.5.
    EXPECT_DOUBLE_EQ(st::compute_covar(Vec{1, 1}, Vec{1, 1, 5}), -2.5);
    EXPECT_EQ(console.str(), lengths_warning);
}

TEST_F(StatTwoVectors, ShorterYWarnsThenStops) {
    using testsupport::contract_violation, testsupport::thrown_by;
    const std::string too_short = "y has 2 elements, fewer than the 3 of x";
    EXPECT_EQ(thrown_by([] {
                  st::compute_covar(Vec{1, 2, 3}, Vec{1, 2});
              }),
              contract_violation("compute_covar: " + too_short));
    // The warning is written before the throw.
    EXPECT_EQ(console.str(), lengths_warning);
    EXPECT_EQ(thrown_by([] {
                  st::compute_corr2(Vec{1, 2, 3}, Vec{1, 2});
              }),
              contract_violation("compute_corr2: " + too_short));
    EXPECT_EQ(thrown_by([] {
                  st::compute_corr(Vec{1, 2, 3}, Vec{1, 2});
              }),
              contract_violation("compute_covar: " + too_short));
    // Four warnings: one from each of the first two calls and two from compute_corr, whose throw
    // comes from the compute_covar it calls.
    EXPECT_EQ(console.str(),
              std::string(lengths_warning) + lengths_warning + lengths_warning + lengths_warning);
}

// The factor comes from the covariance dividing by n while the variances divide by n - 1: for 1,
// 2, 3 against itself, 2/3 over sqrt(1 * 1).
TEST_F(StatTwoVectors, CorrelationIsScaledByNMinusOneOverN) {
    EXPECT_NEAR(st::compute_corr(Vec{1, 2, 3}, Vec{1, 2, 3}), 2.0 / 3.0, 1e-15);
    // A perfect negative relation, -1, times 3/4.
    EXPECT_NEAR(st::compute_corr(Vec{1, 2, 3, 4}, Vec{9, 7, 5, 3}), -0.75, 1e-15);
    EXPECT_EQ(console.str(), "");
}

TEST_F(StatTwoVectors, CorrelationWithUnequalLengthsWarnsTwice) {
    // covar = 14/3 - 2 * 16/3 = -6; var(y) over all four elements = 50/3.
    EXPECT_NEAR(st::compute_corr(Vec{1, 2, 3}, Vec{1, 2, 3, 10}), -1.4696938456699069, 1e-14);
    EXPECT_EQ(console.str(), std::string(lengths_warning) + lengths_warning);
}

TEST_F(StatTwoVectors, UncentredCorrelation) {
    // 28 / sqrt(14 * 56) = 1.
    EXPECT_DOUBLE_EQ(st::compute_corr2(Vec{1, 2, 3}, Vec{2, 4, 6}), 1.0);
    EXPECT_EQ(st::compute_corr2(Vec{1, 0}, Vec{0, 1}), 0.0);
    // A shift changes it, unlike a centred correlation.
    EXPECT_NEAR(st::compute_corr2(Vec{1, 2, 3}, Vec{11, 12, 13}), 0.9493423107129530, 1e-15);
    EXPECT_EQ(console.str(), "");
    // Syy runs over all of y: 14 / sqrt(14 * 30).
    EXPECT_NEAR(st::compute_corr2(Vec{1, 2, 3}, Vec{1, 2, 3, 4}), 0.6831300510639732, 1e-15);
    // One warning here, where compute_corr with unequal lengths writes two.
    EXPECT_EQ(console.str(), lengths_warning);
}

TEST(StatLogLikeNormal, UsesTheShortTwoPi) {
    // With the exact 2 pi these would be -0.9189385332047 and -3.7810242469693.
    EXPECT_NEAR(st::log_like_normal(Vec{0.0}, 1.0), -0.9189385326333, 5e-14);
    // The second argument acts as a variance: -log(2 pi * 2) - (1 + 4) / (2 * 2).
    EXPECT_NEAR(st::log_like_normal(Vec{1.0, 2.0}, 2.0), -3.7810242458266, 5e-14);
    // With no terms, nothing is summed.
    EXPECT_EQ(st::log_like_normal(Vec{}, 3.0), 0.0);
}

TEST(StatDnormal, DensityTakesPointMeanVariance) {
    struct Case {
        double x, mu, var, expected;
    };
    // The third field is a variance: for (1, 1, 4) the peak is 1 / sqrt(2 pi * 4).
    for (const Case& c : {Case{0, 0, 1, 0.398942280401433}, Case{1, 1, 4, 0.199471140200716},
                          Case{2, 0, 4, 0.120985362259572}, Case{-1, 1, 4, 0.120985362259572}}) {
        EXPECT_NEAR(st::dnormal(c.x, c.mu, c.var), c.expected, 1e-15)
            << c.x << " " << c.mu << " " << c.var;
    }
}
