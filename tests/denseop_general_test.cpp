/*
 * Tests the general dense solve and inverse members in both precisions and the LA_GESV driver. The
 * function forms and gesv leave their arguments unchanged, while geinv and the driver overwrite
 * theirs. Singular matrices and shapes that do not fit end the run through LA_GESV, which writes
 * its INFO code to the console captured by ConsoleTest. The 4-byte members must equal the 8-byte
 * results, rounded, on matrices whose entries are exact in float.
 */
#include "liball/denseop_general.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace denseop = liball::denseop;
using liball::Index;
using liball::Mat4;
using liball::Mat8;
using testsupport::from_rows;

namespace {

// Rounds each entry to float.
Mat4 to_single(const Mat8& a) {
    Mat4 m(a.rows(), a.cols());
    for (Index j = 0; j < a.cols(); ++j)
        for (Index i = 0; i < a.rows(); ++i) m(i, j) = static_cast<float>(a(i, j));
    return m;
}

// Widening is exact, so to_double(to_single(m)) equals m when m's entries are exact in float.
Mat8 to_double(const Mat4& a) {
    Mat8 m(a.rows(), a.cols());
    for (Index j = 0; j < a.cols(); ++j)
        for (Index i = 0; i < a.rows(); ++i) m(i, j) = a(i, j);
    return m;
}

// A nonsymmetric, diagonally dominant matrix with entries exact in 4-byte reals.
Mat8 random_general(Index n, unsigned seed) {
    // Off-diagonal entries are at most 100/64 = 1.5625 in size. For n = 7, each diagonal entry is
    // at least 14 - 1.5625 = 12.4375, above the off-diagonal row sum of at most 6 * 1.5625 =
    // 9.375, so the matrix is nonsingular.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> u(-100, 100);
    Mat8 a(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i)
            a(i, j) = u(gen) / 64.0 + (i == j ? 2.0 * static_cast<double>(n) : 0.0);
    return a;
}

using GeneralTest = testsupport::ConsoleTest;

TEST_F(GeneralTest, SolveInterchangesRowsAndLeavesItsArguments) {
    // The first pivot is 0, so partial pivoting swaps the rows, giving x = (4, 3).
    const Mat8 a = from_rows(2, 2, {0, 1, 1, 0});
    const std::vector<double> b{3, 4};
    std::vector<double> x{-1, -1, 99};
    denseop::gesv8(a, b, x);
    EXPECT_EQ(x, (std::vector<double>{4, 3, 99}));  // beyond n untouched
    EXPECT_EQ(a, from_rows(2, 2, {0, 1, 1, 0}));
    EXPECT_EQ(b, (std::vector<double>{3, 4}));
    EXPECT_EQ(denseop::fgesv8(a, b), (std::vector<double>{4, 3}));
}

TEST_F(GeneralTest, InverseInPlaceAndAsANewMatrix) {
    const Mat8 d = from_rows(2, 2, {2, 0, 0, 4});
    EXPECT_EQ(denseop::fgeinv8(d), from_rows(2, 2, {0.5, 0, 0, 0.25}));
    EXPECT_EQ(d, from_rows(2, 2, {2, 0, 0, 4}));

    // The leading block of a wider matrix.
    const Mat8 wide = from_rows(2, 3, {2, 0, 7, 0, 4, 7});
    // fgeinv8 of a 2x3 matrix inverts its leading 2x2 block, ignoring the 7s in column 2.
    EXPECT_EQ(denseop::fgeinv8(wide), from_rows(2, 2, {0.5, 0, 0, 0.25}));

    const Index n = 40;
    const Mat8 a = random_general(n, 3);
    Mat8 inv = a;
    denseop::geinv8(inv);  // the inverse, not the LU factors
    for (Index i = 0; i < n; ++i)
        for (Index j = 0; j < n; ++j) {
            double s = 0;
            for (Index k = 0; k < n; ++k) s += a(i, k) * inv(k, j);
            // The product with the inverse must be the identity to within 1e-13.
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
        }
}

TEST_F(GeneralTest, DriverSolvesEveryColumnAndKeepsTheFactors) {
    Mat8 a = from_rows(2, 2, {1, 2, 3, 4});
    Mat8 b = from_rows(2, 2, {5, 1, 11, 3});  // columns: a*(1,2) and a*(1,0)
    denseop::LA_GESV(a, b);
    const Mat8 x = from_rows(2, 2, {1, 1, 2, 0});
    for (Index k = 0; k < 4; ++k) EXPECT_NEAR(b.values()[k], x.values()[k], 1e-15);
    // Partial pivoting: row 2 leads, U = [[3,4],[0,2/3]], L(2,1) = 1/3.
    EXPECT_DOUBLE_EQ(a(0, 0), 3);
    EXPECT_DOUBLE_EQ(a(1, 0), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(a(1, 1), 2.0 / 3.0);
}

TEST_F(GeneralTest, EmptySystemsDoNothing) {
    const Mat8 a;
    std::vector<double> x;
    // With order 0, the same empty vector serves as both b and x.
    denseop::gesv8(a, x, x);
    EXPECT_TRUE(denseop::fgesv8(a, x).empty());
    EXPECT_EQ(denseop::fgeinv8(a).size(), 0);
    EXPECT_EQ(denseop::fgeinv4(Mat4()).size(), 0);
    EXPECT_EQ(console.str(), "");
}

// Every failure ends the run inside the driver with two lines and the code.
TEST_F(GeneralTest, FailuresEndTheRunWithTheDriverAndItsCode) {
    // code follows the LAPACK INFO convention: i > 0 when U(i,i) is exactly zero, -i when argument
    // i does not fit.
    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
    };
    // Pivoting picks row 2, (2,4). Row 1 minus 0.5 times it is (0,0), so U(2,2) = 0 and INFO is 2.
    const Mat8 singular = from_rows(2, 2, {1, 2, 2, 4});
    const Mat8 square2 = from_rows(2, 2, {1, 0, 0, 1});
    const std::vector<double> b2{1, 1}, b3{1, 1, 1};
    const std::vector<float> b2f{1, 1}, b3f{1, 1, 1};
    std::vector<double> x3(3);
    std::vector<float> x4(2);
    const Case cases[] = {
        {"singular solve", [&] { denseop::gesv8(singular, b2, x3); }, 2},
        {"singular inverse", [&] { denseop::fgeinv8(singular); }, 2},
        {"singular 4-byte solve", [&] { denseop::fgesv4(to_single(singular), b2f); }, 2},
        {"exactly singular in the first column",
         [&] {
             // The first column is all zero, so U(1,1) = 0 and INFO is 1.
             denseop::fgeinv8(from_rows(2, 2, {0, 1, 0, 1}));
         },
         1},
        {"inverse of a 2x3 matrix",
         [&] {
             Mat8 w(2, 3, 1.0);
             // The in-place inverse needs a square matrix, whereas fgeinv8 took a wide one above;
             // a tall one fails for both.
             denseop::geinv8(w);
         },
         -1},
        {"4-byte inverse of a 2x3 matrix",
         [&] {
             Mat4 w(2, 3, 1.0f);
             denseop::geinv4(w);
         },
         -1},
        {"copy of a 3x2 matrix", [&] { denseop::fgeinv8(Mat8(3, 2, 1.0)); }, -1},
        {"solve with a 3x2 matrix", [&] { denseop::gesv8(Mat8(3, 2, 1.0), b3, x3); }, -1},
        {"right-hand side of 3", [&] { denseop::gesv8(square2, b3, x3); }, -2},
        {"4-byte right-hand side of 3", [&] { denseop::gesv4(to_single(square2), b3f, x4); }, -2},
        {"driver with B of 3 rows",
         [&] {
             Mat8 w = square2;
             Mat8 r(3, 1);
             // B has 3 rows against a 2x2 A, so the second argument does not fit.
             denseop::LA_GESV(w, r);
         },
         -2},
    };
    for (const Case& c : cases) {
        console.clear();
        EXPECT_THROW(c.call(), liball::RunEnded) << c.what;
        // Exactly two lines, the second with two spaces before the code.
        EXPECT_EQ(console.str(),
                  "Program terminated in LAPACK interface driver LA_GESV\n"
                  "Error indicator, INFO =  " +
                      std::to_string(c.code) + "\n")
            << c.what;
    }
}

TEST_F(GeneralTest, SingularMatrixLeavesTheRightHandSide) {
    Mat8 a = from_rows(2, 2, {1, 2, 2, 4});
    Mat8 b = from_rows(2, 1, {3, 5});
    // B is left unchanged when the factorisation fails.
    EXPECT_THROW(denseop::LA_GESV(a, b), liball::RunEnded);
    EXPECT_EQ(b, from_rows(2, 1, {3, 5}));
}

// The 4-byte members solve in 8-byte reals and round only the result.
TEST_F(GeneralTest, FourByteResultsAreTheEightByteOnesRounded) {
    const Index n = 7;
    const Mat4 a = to_single(random_general(n, 9));
    std::vector<float> b(n);
    // b holds i/3 rounded to float, and b8 carries those same values into the 8-byte solve.
    for (Index i = 0; i < n; ++i) b[i] = static_cast<float>(i + 1) / 3.0f;
    const std::vector<double> b8(b.begin(), b.end());
    const std::vector<double> x8 = denseop::fgesv8(to_double(a), b8);

    std::vector<float> x(n);
    denseop::gesv4(a, b, x);
    // Exact equality: each 4-byte solution is the 8-byte one rounded once.
    for (Index i = 0; i < n; ++i) EXPECT_EQ(x[i], static_cast<float>(x8[i])) << i;
    EXPECT_EQ(denseop::fgesv4(a, b), x);

    // The rounded 8-byte inverse, which both fgeinv4 and geinv4 must equal exactly.
    const Mat4 inv8 = to_single(denseop::fgeinv8(to_double(a)));
    EXPECT_EQ(denseop::fgeinv4(a), inv8);
    Mat4 w = a;
    denseop::geinv4(w);
    EXPECT_EQ(w, inv8);
}

TEST_F(GeneralTest, ShortSolutionVectorIsAContractViolation) {
    const std::vector<double> b{1, 1};
    std::vector<double> x(1);
    // A short solution vector is a contract violation raised by gesv8 itself, not a run ended
    // through LA_GESV.
    EXPECT_EQ(testsupport::thrown_by([&] {
                  denseop::gesv8(from_rows(2, 2, {1, 0, 0, 1}), b, x);
              }),
              testsupport::contract_violation(
                  "gesv8: the solution vector has 1 elements, at least 2 are needed"));
}

}  // namespace
