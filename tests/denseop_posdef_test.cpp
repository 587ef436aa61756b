/*
 * Checks pos_def, which repairs a symmetric matrix by raising each eigenvalue whose ratio to the
 * largest is below eps up to eps times the largest, then rebuilding the matrix. Small cases are
 * traced by hand. A random 60 x 60 matrix is compared against its eigenvalues before and after.
 * The side effects are checked too: the changed flag, the title printed only on a change, and
 * errors for a non-square matrix or one with no positive eigenvalue.
 */
#include "liball/denseop_posdef.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "liball/denseop_eigen.hpp"
#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace denseop = liball::denseop;
using liball::Index;
using liball::Mat8;
using testsupport::expect_near;
using testsupport::from_rows;

namespace {

// Works on a copy, since LA_SYEV overwrites its matrix; the callers take the first eigenvalue as
// the smallest and the last as the largest.
std::vector<double> eigenvalues(const Mat8& a) {
    Mat8 v = a;
    std::vector<double> w(a.rows());
    liball::LA_SYEV(v, w, 'V');
    return w;
}

}  // namespace

using PosDef = testsupport::ConsoleTest;

TEST_F(PosDef, RepairCases) {
    struct Case {
        const char* what;
        Mat8 a;
        double eps;
        Mat8 want;
        std::int32_t changed;
    };
    // For [[1,1],[1,1]], the eigenvalues 0 and 2 become 0.002 and 2, which rebuilds to 1.001 on
    // the diagonal and 0.999 off it. In the case with 0.005 and 0.1, the ratio 0.05 stays above
    // eps 0.01, so the flag is expected but the values are not moved. The -7 below the diagonal is
    // never read.
    const std::vector<Case> cases = {
        {"positive definite", from_rows(2, {2, 1, 1, 2}), 0.1, from_rows(2, {2, 1, 1, 2}), 0},
        {"zero eigenvalue raised to eps * wmax", from_rows(2, {1, 1, 1, 1}), 0.001,
         from_rows(2, {1.001, 0.999, 0.999, 1.001}), 1},
        {"negative eigenvalue raised", from_rows(2, {1, 2, 2, 1}), 1e-6,
         from_rows(2, {1.5 + 1.5e-6, 1.5 - 1.5e-6, 1.5 - 1.5e-6, 1.5 + 1.5e-6}), 1},
        {"null row set aside", from_rows(3, {1, 0, 1, 0, 0, 0, 1, 0, 1}), 0.001,
         from_rows(3, {1.001, 0, 0.999, 0, 0, 0, 0.999, 0, 1.001}), 1},
        {"zero matrix", Mat8(3, 3), 0.5, Mat8(3, 3), 0},
        {"smallest below eps but no ratio below it", from_rows(2, {0.005, 0, 0, 0.1}), 0.01,
         from_rows(2, {0.005, 0, 0, 0.1}), 1},
        {"built from the upper triangle", from_rows(2, {1, 1, -7, 1}), 0.001,
         from_rows(2, {1.001, 0.999, 0.999, 1.001}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.clear();
        Mat8 a = c.a;
        std::int32_t changed = -1;
        denseop::pos_def(a, "repaired", c.eps, &changed);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(console.str(), c.changed ? "repaired\n" : "");
        if (c.changed) {
            expect_near(a, c.want, 1e-14);
            EXPECT_EQ(a(0, 1), a(1, 0));  // rebuilt as a symmetric product
        } else {
            EXPECT_EQ(a, c.a);  // untouched, not rebuilt
        }
    }
}

TEST_F(PosDef, NullRowsAndColumnsStayExactlyZero) {
    Mat8 a = from_rows(4, {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0});
    // Rows 0 and 3 are null, and the middle block [[1,1],[1,1]] is repaired as in the 2 x 2 case.
    denseop::pos_def(a, std::nullopt, 0.001);
    for (Index k = 0; k < 4; ++k)
        for (Index null : {0, 3}) {
            EXPECT_EQ(a(null, k), 0.0);
            EXPECT_EQ(a(k, null), 0.0);
        }
    EXPECT_NEAR(a(1, 1), 1.001, 1e-14);
    EXPECT_NEAR(a(1, 2), 0.999, 1e-14);
    EXPECT_EQ(console.str(), "");  // no title given
}

TEST_F(PosDef, RandomIndefiniteMatrixGetsItsSmallEigenvaluesRaised) {
    const Index n = 60;
    Mat8 a = testsupport::random_symmetric(n, 3);
    const std::vector<double> before = eigenvalues(a);
    const double eps = 0.05, wmax = before.back();
    ASSERT_LT(before.front(), 0.0);

    std::int32_t changed = 0;
    denseop::pos_def(a, "fixed", eps, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(console.str(), "fixed\n");
    const std::vector<double> after = eigenvalues(a);
    // Every eigenvalue below eps * wmax now sits at that floor; the others are kept.
    std::vector<double> want;
    // For eps 0.05, an eigenvalue with ratio 0.03 goes up to 0.05 * wmax; the list is sorted so it
    // can be compared with the ascending eigenvalues after the repair.
    for (double w : before) want.push_back(w / wmax < eps ? eps * wmax : w);
    std::sort(want.begin(), want.end());
    for (Index i = 0; i < n; ++i) EXPECT_NEAR(after[i], want[i], 1e-12 * wmax) << i;
}

TEST_F(PosDef, NoPositiveEigenvalueEndsTheRun) {
    Mat8 a = from_rows(2, {-1, 0, 0, -2});
    // The largest eigenvalue is -1, so no floor can be formed, and the run ends before the title
    // is printed.
    EXPECT_THROW(denseop::pos_def(a, "t", 0.01), liball::RunEnded);
    EXPECT_NE(console.str().find("pos_def: largest eigenvalue -1 is not positive"),
              std::string::npos)
        << console.str();
    EXPECT_EQ(console.str().find("t\n"), std::string::npos);
}

TEST_F(PosDef, NonSquareMatrixIsAContractViolation) {
    Mat8 a(2, 3, 1.0);
    EXPECT_EQ(testsupport::thrown_by([&] { denseop::pos_def(a, std::nullopt, 0.1); }),
              testsupport::contract_violation("pos_def: the matrix must be square, it is 2 x 3"));
}
