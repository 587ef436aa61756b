/*
 * Tests the routines for symmetric matrices kept as an upper triangle stored column by column.
 * ihmssf2 gives an element's 1-based place in that triangle. chol factors the triangle into U with
 * U'U = A, counts zero pivots in nullty and reports refusals and failures in ifault. solvecholl
 * and solvecholu substitute with U' and U, and solve_hs runs the factorisation and both
 * substitutions in that order, printing each step. Most checks run chol both into a separate
 * vector and in place, because the two differ once a fault stops the factorisation.
 */
#include "liball/halfstored.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/thrown.hpp"

namespace hs = liball::halfstored;
using liball::Index;
using Vec = std::vector<double>;

namespace {

// Holds one chol call's outputs; the -7 markers show whether chol wrote nullty and ifault at all.
struct Factor {
    Vec u;
    std::int32_t nullty = -7;  // a value chol must overwrite or keep
    std::int32_t ifault = -7;
};

// Factor into a separate vector pre-filled with a marker.
Factor factor_apart(const Vec& a, Index n, Index nn) {
    // Every element of u starts at -99, so an element chol never writes stays visible, as in the
    // {0, -99, -99} of a fault after the first column.
    Factor f{Vec(a.size(), -99.0)};
    hs::chol(a, n, nn, f.u, f.nullty, f.ifault);
    return f;
}

Factor factor_in_place(const Vec& a, Index n) {
    Factor f{a};
    // Passing f.u as both input and output makes chol overwrite the matrix as it factors; nn is
    // the vector's own length.
    hs::chol(f.u, n, static_cast<Index>(a.size()), f.u, f.nullty, f.ifault);
    return f;
}

std::string padded(const std::string& text) { return text + std::string(100 - text.size(), ' '); }

}  // namespace

using HalfStored = testsupport::ConsoleTest;

// For i <= j the place is j(j-1)/2 + i, so (2, 3) is 3 + 2 = 5, and swapping the arguments gives
// the same place; 70000 * 70001 / 2 = 2450035000 is beyond the 32-bit signed range.
TEST(HalfStoredPosition, UpperTriangleColumnByColumn) {
    EXPECT_EQ(hs::ihmssf2(1, 1), 1);
    EXPECT_EQ(hs::ihmssf2(1, 2), 2);
    EXPECT_EQ(hs::ihmssf2(2, 2), 3);
    EXPECT_EQ(hs::ihmssf2(1, 3), 4);
    EXPECT_EQ(hs::ihmssf2(3, 1), 4);
    EXPECT_EQ(hs::ihmssf2(3, 3), 6);
    EXPECT_EQ(hs::ihmssf2(2, 3), hs::ihmssf2(3, 2));
    // No 32-bit overflow for large orders.
    EXPECT_EQ(hs::ihmssf2(70000, 70000), Index{70000} * 70001 / 2);
}

TEST_F(HalfStored, FactorsSmallMatricesAndCountsZeroPivots) {
    struct Case {
        const char* what;
        Vec a;
        Vec u;
        std::int32_t nullty, ifault;
    };
    // Each a is (A11, A12, A22). For {4, 2, 5}: U11 = 2, U12 = 2/2 = 1, U22 = sqrt(5 - 1) = 2. For
    // {1, 2, 1}, U22 would be sqrt(1 - 4), so chol stops with ifault 2 and the last element keeps
    // its marker.
    const std::vector<Case> cases = {
        {"positive definite", {4, 2, 5}, {2, 1, 2}, 0, 0},
        {"singular", {1, 1, 1}, {1, 1, 0}, 1, 0},
        {"zero first pivot", {0, 0, 1}, {0, 0, 1}, 1, 0},
        {"non-zero beside a zero pivot", {0, 1, 1}, {0, -99, -99}, 1, 2},
        {"negative pivot", {1, 2, 1}, {1, 2, -99}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Factor apart = factor_apart(c.a, 2, 3);
        EXPECT_EQ(apart.u, c.u);
        EXPECT_EQ(apart.nullty, c.nullty);
        EXPECT_EQ(apart.ifault, c.ifault);
        const Factor in_place = factor_in_place(c.a, 2);
        EXPECT_EQ(in_place.nullty, c.nullty);
        EXPECT_EQ(in_place.ifault, c.ifault);
        // After a fault the in-place vector mixes factor and input values, so only fault-free
        // results are compared.
        if (c.ifault == 0) {
            EXPECT_EQ(in_place.u, c.u);
        }
    }
    EXPECT_EQ(console.str(), "");
}

// n = 0 is refused with ifault 1, and nn = 2, short of the 3 elements of order 2, with ifault 3;
// neither touches nullty or u.
TEST(HalfStoredChol, RefusedOrdersLeaveNulltyAndFactorAlone) {
    for (auto [n, nn, ifault] :
         {std::tuple{Index{0}, Index{3}, 1}, std::tuple{Index{2}, Index{2}, 3}}) {
        const Factor f = factor_apart({4, 2, 5}, n, nn);
        EXPECT_EQ(f.ifault, ifault);
        EXPECT_EQ(f.nullty, -7);
        EXPECT_EQ(f.u, Vec(3, -99.0));
    }
}

TEST(HalfStoredChol, VectorsShorterThanTheTriangleAreAContractViolation) {
    Vec a = {4, 2}, u(3);
    std::int32_t nullty = 0, ifault = 0;
    EXPECT_EQ(testsupport::thrown_by([&] { hs::chol(a, 2, 3, u, nullty, ifault); }),
              testsupport::contract_violation(
                  "chol: a half-stored matrix of order 2 needs 3 elements, a has 2 and u 3"));
}

TEST(HalfStoredChol, TinyResidualBesideAZeroPivotIsToleratedOnlyWithSeparateVectors) {
    // Column 2 is column 1 again (pivot 2 is zero); column 3's second element differs
    // from the first by 1e-15, whose square is below 1e-28 * A(3,3) * A(2,2).
    const double y = 0.5 + 1e-15;
    const Vec a = {1, 1, 1, 0.5, y, 1};
    const Factor apart = factor_apart(a, 3, 6);
    EXPECT_EQ(apart.ifault, 0);
    EXPECT_EQ(apart.nullty, 1);
    // The tolerated residual is stored as 0, so U33 = sqrt(1 - 0.5^2 - 0^2) = sqrt(0.75).
    EXPECT_EQ(apart.u[4], 0.0);
    EXPECT_DOUBLE_EQ(apart.u[5], std::sqrt(0.75));
    // In place the diagonal read is the zero pivot itself: nothing is tolerated.
    EXPECT_EQ(factor_in_place(a, 3).ifault, 2);
}

// B'B is positive definite for a nonsingular B, so the factor must be fault-free and rebuild each
// A(i, j) as the sum over k of U(k,i) U(k,j).
TEST(HalfStoredChol, RandomMatrixIsReproducedByTheFactor) {
    const Index n = 40;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(n * n);
    for (double& x : b) x = u(gen);
    Vec a(n * (n + 1) / 2);  // A = B'B
    for (Index j = 1; j <= n; ++j)
        for (Index i = 1; i <= j; ++i) {
            double s = 0;
            for (Index k = 0; k < n; ++k) s += b[k + (i - 1) * n] * b[k + (j - 1) * n];
            a[hs::ihmssf2(i, j) - 1] = s;
        }
    const Factor f = factor_apart(a, n, static_cast<Index>(a.size()));
    ASSERT_EQ(f.ifault, 0);
    EXPECT_EQ(f.nullty, 0);
    for (Index j = 1; j <= n; ++j)
        for (Index i = 1; i <= j; ++i) {
            double s = 0;
            for (Index k = 1; k <= i; ++k)
                s += f.u[hs::ihmssf2(k, i) - 1] * f.u[hs::ihmssf2(k, j) - 1];
            EXPECT_NEAR(s, a[hs::ihmssf2(i, j) - 1], 1e-12) << i << "," << j;
        }
    EXPECT_EQ(factor_in_place(a, n).u, f.u);
}

TEST_F(HalfStored, ProgressLinesComeBeforeEveryThousandthColumn) {
    const Index n = 2500;
    Vec a(n * (n + 1) / 2, 0.0);
    // The identity of order 2500 has no fault and passes columns 1000 and 2000, the only multiples
    // of 1000 up to 2500.
    for (Index i = 1; i <= n; ++i) a[hs::ihmssf2(i, i) - 1] = 1.0;
    Factor f = factor_in_place(a, n);
    EXPECT_EQ(f.ifault, 0);
    EXPECT_EQ(console.str(), "chol in col 1000\nchol in col 2000\n");
    // A negative pivot in column 1000 stops the factorisation after that column's line.
    console.clear();
    a[hs::ihmssf2(1000, 1000) - 1] = -1.0;
    f = factor_in_place(a, n);
    EXPECT_EQ(f.ifault, 2);
    EXPECT_EQ(console.str(), "chol in col 1000\n");
}

TEST_F(HalfStored, Substitutions) {
    const Vec u = {2, 1, 2};
    Vec b = {1, 1};
    // Back substitution with U = [[2,1],[0,2]]: x2 = 1/2, then b1 becomes 1 - 1 * 0.5 = 0.5 in
    // place and x1 = 0.5/2, so b comes back changed.
    EXPECT_EQ(hs::solvecholu(u, b), (Vec{0.25, 0.5}));
    EXPECT_EQ(b, (Vec{0.5, 1}));
    const Vec b2 = {1, 1};
    EXPECT_EQ(hs::solvecholl(u, b2), (Vec{0.5, 0.25}));  // [[2,0],[1,2]] x = (1,1)
    // A zero pivot gives a zero component.
    const Vec singular = {1, 1, 0};
    EXPECT_EQ(hs::solvecholl(singular, Vec{1, 5}), (Vec{1, 0}));
    Vec b3 = {3, 5};
    // x2 is 0 at the zero pivot, then x1 = (3 - 1 * 0) / 1 = 3.
    EXPECT_EQ(hs::solvecholu(singular, b3), (Vec{3, 0}));
    EXPECT_EQ(console.str(), "");
}

TEST_F(HalfStored, SubstitutionsRefuseAFactorOfTheWrongLength) {
    Vec b = {1, 1};
    // Order 2 needs 3 elements; each printed pair is that count, then the length given, and b
    // stays as it was.
    EXPECT_THROW(hs::solvecholl(Vec{1, 2, 3, 4}, b), liball::RunEnded);
    EXPECT_THROW(hs::solvecholu(Vec{1, 2}, b), liball::RunEnded);
    EXPECT_EQ(console.str(), "3 4\n3 2\n");
    EXPECT_EQ(b, (Vec{1, 1}));
}

TEST_F(HalfStored, SolveWritesItsStepsInOrder) {
    Vec xx = {4, 2, 5}, sol(2);
    // The factor of {4, 2, 5} is {2, 1, 2}; U'y = (2, 3) gives y = (1, 1), U x = y gives x =
    // (0.25, 0.5), and xx is overwritten by the factor.
    hs::solve_hs(xx, Vec{2, 3}, sol);
    EXPECT_EQ(sol, (Vec{0.25, 0.5}));
    EXPECT_EQ(xx, (Vec{2, 1, 2}));
    EXPECT_EQ(console.str(), "xx factorized\nredundancies in xx 0\nifault 0\n" +
                                 padded("ifault = 0 otherwise") + "\n1st solve\n2nd solve\n");
}

TEST_F(HalfStored, SolveGoesOnAfterAFault) {
    Vec xx = {1, 2, 1}, sol(2, -1.0);
    hs::solve_hs(xx, Vec{1, 1}, sol);
    EXPECT_EQ(console.str(),
              "xx factorized\nredundancies in xx 0\nifault 2\n" +
                  padded("ifault = 2 if a is not +ve semi-definite, uncorrect results") +
                  "\n1st solve\n2nd solve\n");
    // Solved on the partial factor (1, 2, 1), its last element still the input's:
    // U'y = (1, 1) gives y = (1, -1), then U x = y gives x = (3, -1).
    EXPECT_EQ(xx, (Vec{1, 2, 1}));
    EXPECT_EQ(sol, (Vec{3, -1}));

    console.clear();
    Vec none;
    // An empty system has order 0: chol reports ifault 1, yet both solve lines still print.
    hs::solve_hs(none, Vec{}, none);
    EXPECT_EQ(console.str(), "xx factorized\nredundancies in xx 0\nifault 1\n" +
                                 padded("ifault = 1 if n < 1") + "\n1st solve\n2nd solve\n");
}

TEST_F(HalfStored, SolveRefusesInconsistentLengths) {
    Vec xx = {4, 2, 5}, sol3(3);
    // Sizes are compared before factoring, so the second refusal leaves xx4 as it was.
    EXPECT_THROW(hs::solve_hs(xx, Vec{2, 3}, sol3), liball::RunEnded);
    EXPECT_EQ(console.str(), "lhs has different size than sol 2 3\n");
    console.clear();
    Vec xx4 = {4, 2, 5, 1}, sol2(2);
    EXPECT_THROW(hs::solve_hs(xx4, Vec{2, 3}, sol2), liball::RunEnded);
    EXPECT_EQ(console.str(), "inconsistency in system of equations 2 4\n");
    EXPECT_EQ(xx4, (Vec{4, 2, 5, 1}));
}
