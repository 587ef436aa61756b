/*
 * Checks liball::statrank: rankmatrix counts eigenvalues above a tolerance, rankeigen also prints
 * the count and the eigenvalues, and corr turns a matrix of covariances into correlations. The
 * rank cases cover the default tolerance, strictness, NaN, empty and non-square input, and which
 * triangle is read. The corr cases cover asymmetric input, non-positive diagonals and extreme
 * scales. Wide matrices use their leading square block, while tall ones are contract violations.
 */
#include "liball/statrank.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "liball/denseop_blocks.hpp"
#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace statrank = liball::statrank;
using liball::Mat8;

namespace {

// Thin wrappers so that each case fits on one line.
Mat8 diag(std::vector<double> v) { return liball::denseop::diag_vec_mat8(v); }

Mat8 two_by_two(double a11, double a12, double a21, double a22) {
    return testsupport::from_rows(2, {a11, a12, a21, a22});
}

}  // namespace

TEST(StatrankRank, CountsEigenvaluesStrictlyAboveTheTolerance) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Mat8 a;
        // nullopt selects default_rank_tol.
        std::optional<double> tol;
        std::int32_t rank;
    };
    const std::vector<Case> cases = {
        {diag({1, 0, -5}), std::nullopt, 1},  // negative never counts
        {diag({1, 1e-21, 1e-19}), std::nullopt, 2},
        {diag({1, 1e-21, 1e-19}), 0.5, 1},
        {diag({1e-20}), std::nullopt, 1},   // above 1e-20 as a 4-byte real
        {diag({1e-20}), 1e-20, 0},          // strict comparison
        {two_by_two(2, 1, 1, 2), 1.5, 1},   // eigenvalues 1 and 3
        {two_by_two(2, 1, -9, 2), 0.0, 2},  // upper triangle only
        {diag({nan}), std::nullopt, 0},
        {Mat8(0, 0), std::nullopt, 0},
        {Mat8(2, 3, 0.0), -1.0, 2},  // leading square block
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(statrank::rankmatrix(cases[i].a, cases[i].tol), cases[i].rank) << "case " << i;
    // 1e-20 rounded to a 4-byte real and widened again lies just below the double 1e-20, so the
    // lone 1e-20 eigenvalue above counts by default.
    EXPECT_EQ(statrank::default_rank_tol, 9.999999682655225e-21);
}

TEST(StatrankRank, FewerColumnsThanRowsIsAContractViolation) {
    using testsupport::contract_violation, testsupport::thrown_by;
    // The same text follows each routine's own name.
    const std::string tall = "a 3 x 2 matrix needs at least as many columns as rows";
    EXPECT_EQ(thrown_by([] { statrank::rankmatrix(Mat8(3, 2)); }),
              contract_violation("rankmatrix: " + tall));
    EXPECT_EQ(thrown_by([] { statrank::rankeigen(Mat8(3, 2)); }),
              contract_violation("rankeigen: " + tall));
    EXPECT_EQ(thrown_by([] { statrank::corr(Mat8(3, 2)); }), contract_violation("corr: " + tall));
}

TEST(StatrankRank, RankeigenWritesTheCountAndTheEigenvalues) {
    testsupport::ConsoleCapture console;
    statrank::rankeigen(diag({1, 1}));
    // With tolerance zero, 3 and 1e-30 count and -0.5 does not; the eigenvalues print in ascending
    // order.
    statrank::rankeigen(diag({3, -0.5, 1e-30}), 0.0);
    EXPECT_EQ(console.str(),
              "rank:  2\neigenvalues 1 1\n"
              "rank:  2\neigenvalues -0.5 1e-30 3\n");
}

TEST(StatrankCorr, ProductMomentCorrelations) {
    const Mat8 r = statrank::corr(two_by_two(4, 2, 2, 9));
    EXPECT_EQ(r(0, 0), 1.0);
    EXPECT_EQ(r(1, 1), 1.0);
    // 2 / sqrt(4 * 9) = 1/3.
    EXPECT_DOUBLE_EQ(r(0, 1), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(r(1, 0), 1.0 / 3.0);
    // Both triangles are read, nothing is symmetrised.
    const Mat8 s = statrank::corr(two_by_two(4, 2, 3, 9));
    EXPECT_DOUBLE_EQ(s(0, 1), 2.0 / 6.0);
    EXPECT_DOUBLE_EQ(s(1, 0), 3.0 / 6.0);
}

TEST(StatrankCorr, NonPositiveDiagonalZeroesItsRowAndColumn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The zeroed row keeps a zero diagonal, while the other diagonal still becomes 1.
    EXPECT_EQ(statrank::corr(two_by_two(0, 1, 1, 4)), two_by_two(0, 0, 0, 1));
    EXPECT_EQ(statrank::corr(two_by_two(-1, 1, 1, 4)), two_by_two(0, 0, 0, 1));
    // NaN fails the positive test as well.
    EXPECT_EQ(statrank::corr(two_by_two(4, 1, 1, nan)), two_by_two(1, 0, 0, 0));
}

TEST(StatrankCorr, VariancesFarFromOneStillGiveCorrelations) {
    // The product of the variances would overflow or underflow a double.
    for (double v : {1e200, 1e-200}) {
        const Mat8 r = statrank::corr(two_by_two(v, v / 2, v / 2, v));
        EXPECT_EQ(r(0, 0), 1.0) << v;
        // Only the ratio of the elements matters: (v/2) / v.
        EXPECT_DOUBLE_EQ(r(0, 1), 0.5) << v;
    }
}
