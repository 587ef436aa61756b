/*
 * Tests the symmetric eigen-decomposition members syev8 and syev4 and the LA_SYEV driver. syev8
 * must leave its input unchanged, read only the upper triangle, and return ascending eigenvalues
 * with orthonormal eigenvectors in the columns of z. It takes the order from z, so only the
 * leading block of a larger matrix is used. syev4 must equal syev8 on the widened input, rounded.
 * Shapes that do not fit raise contract violations naming the member, while LA_SYEV leaves its
 * arguments as they were.
 */
#include "liball/denseop_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "liball/run.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace denseop = liball::denseop;
using liball::Index;
using liball::Mat4;
using liball::Mat8;
using testsupport::random_symmetric;

namespace {

// Largest absolute entry; 0 for an empty matrix.
double max_abs(const Mat8& m) {
    double x = 0;
    for (double v : m.values()) x = std::max(x, std::fabs(v));
    return x;
}

}  // namespace

TEST(DenseopSyev, TwoByTwoEigenpairsInAscendingOrder) {
    Mat8 a(2, 2);
    a(0, 0) = a(1, 1) = 2;
    a(0, 1) = a(1, 0) = 1;
    const Mat8 before = a;
    std::vector<double> w(2);
    Mat8 z(2, 2);
    denseop::syev8(a, w, z);
    EXPECT_EQ(a, before);
    EXPECT_NEAR(w[0], 1.0, 1e-15);
    EXPECT_NEAR(w[1], 3.0, 1e-15);
    // [[2,1],[1,2]] has eigenvalues 1 and 3. The vectors are fixed only up to sign, so the checks
    // use magnitudes and the relation between components.
    const double h = std::sqrt(0.5);
    // Column 1 along (1, -1), column 2 along (1, 1), each of unit length (sign free).
    EXPECT_NEAR(std::fabs(z(0, 0)), h, 1e-15);
    EXPECT_NEAR(z(1, 0), -z(0, 0), 1e-15);
    EXPECT_NEAR(std::fabs(z(0, 1)), h, 1e-15);
    EXPECT_NEAR(z(1, 1), z(0, 1), 1e-15);
}

TEST(DenseopSyev, OnlyTheUpperTriangleIsRead) {
    Mat8 a(2, 2);
    a(0, 0) = a(1, 1) = 2;
    a(0, 1) = 1;
    a(1, 0) = -40;  // ignored
    std::vector<double> w(2);
    Mat8 z(2, 2);
    denseop::syev8(a, w, z);
    EXPECT_NEAR(w[0], 1.0, 1e-15);
    EXPECT_NEAR(w[1], 3.0, 1e-15);
}

TEST(DenseopSyev, OneByOneAndEmpty) {
    std::vector<double> w(1);
    Mat8 z(1, 1);
    // 1x1: the eigenvalue is the entry and the eigenvector is exactly +1.
    denseop::syev8(Mat8(1, 1, 5.0), w, z);
    EXPECT_EQ(w[0], 5.0);
    EXPECT_EQ(z(0, 0), 1.0);
    std::vector<double> none;
    Mat8 empty;
    // Order 0 with empty w and z throws nothing.
    EXPECT_NO_THROW(denseop::syev8(Mat8(), none, empty));
}

TEST(DenseopSyev, DecompositionReproducesARandomMatrixOfOrder200) {
    const Index n = 200;
    const Mat8 a = random_symmetric(n, 7);
    std::vector<double> w(n);
    Mat8 z(n, n);
    denseop::syev8(a, w, z);
    for (Index i = 1; i < n; ++i) EXPECT_LE(w[i - 1], w[i]);
    // A V = V diag(w) and V'V = I, to rounding.
    Mat8 residual(n, n), gram(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) {
            double av = 0, vv = 0;
            for (Index k = 0; k < n; ++k) {
                av += a(i, k) * z(k, j);
                vv += z(k, i) * z(k, j);
            }
            residual(i, j) = av - z(i, j) * w[j];
            gram(i, j) = vv - (i == j ? 1.0 : 0.0);
        }
    // Eigenvalues ascend, so the extremes sit at the front and back, and the larger magnitude
    // scales the residual bound.
    const double scale = std::max(std::fabs(w.front()), std::fabs(w.back()));
    EXPECT_LT(max_abs(residual), 1e-12 * scale);
    EXPECT_LT(max_abs(gram), 1e-12);
}

TEST(DenseopSyev, FourByteMemberDecomposesInDoubleAndRounds) {
    const Index n = 30;
    const Mat8 a8 = random_symmetric(n, 11);
    Mat4 a4(n, n);
    Mat8 widened(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) widened(i, j) = a4(i, j) = static_cast<float>(a8(i, j));
    std::vector<float> w4(n);
    Mat4 z4(n, n);
    denseop::syev4(a4, w4, z4);
    std::vector<double> w8(n);
    Mat8 z8(n, n);
    denseop::syev8(widened, w8, z8);
    // Exact equality: every 4-byte output is the 8-byte one rounded once.
    for (Index i = 0; i < n; ++i) EXPECT_EQ(w4[i], static_cast<float>(w8[i]));
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) ASSERT_EQ(z4(i, j), static_cast<float>(z8(i, j)));
}

// A matrix of the given shape whose leading 2 x 2 block is [[2, 1], [1, 2]]; the rest
// holds values that would change the eigenvalues if they were read.
template <class T>
liball::Mat<T> two_by_two_block_of(Index rows, Index cols) {
    // Every entry outside the block is 50.
    liball::Mat<T> a(rows, cols, T(50));
    a(0, 0) = a(1, 1) = 2;
    a(0, 1) = a(1, 0) = 1;
    return a;
}

template <class T, class Syev>
void expect_leading_block_decomposed(Syev syev, const char* member) {
    // In the 2x4 and 4x2 shapes, z of order 2 decides which part of a is read.
    for (const auto& [rows, cols] : {std::pair<Index, Index>{2, 2}, {3, 3}, {2, 4}, {4, 2}}) {
        SCOPED_TRACE(std::string(member) + " of a " + std::to_string(rows) + " x " +
                     std::to_string(cols) + " matrix");
        const liball::Mat<T> a = two_by_two_block_of<T>(rows, cols);
        std::vector<T> w(2);
        liball::Mat<T> z(2, 2);
        syev(a, w, z);
        EXPECT_EQ(a, two_by_two_block_of<T>(rows, cols));
        EXPECT_NEAR(w[0], 1.0, 1e-6);
        EXPECT_NEAR(w[1], 3.0, 1e-6);
        EXPECT_NEAR(z(1, 0), -z(0, 0), 1e-6);
        EXPECT_NEAR(z(1, 1), z(0, 1), 1e-6);
    }
}

TEST(DenseopSyev, BothMembersTakeTheOrderFromZ) {
    expect_leading_block_decomposed<double>(denseop::syev8, "syev8");
    expect_leading_block_decomposed<float>(denseop::syev4, "syev4");
}

TEST(DenseopSyev, OutputsThatDoNotFitAreContractViolations) {
    using testsupport::contract_violation, testsupport::thrown_by;
    std::vector<double> w2(2), w3(3);
    Mat8 z2(2, 2), z23(2, 3);
    std::vector<float> f2(2);
    Mat4 y2(2, 2), y3(3, 3);
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The order comes from z. With z 2x2, w3 is wrong; with z 3x3, f2 is wrong; a 1x2 matrix is
    // too small for order 2.
    const std::vector<Case> cases = {
        {[&] { denseop::syev8(Mat8(2, 2), w3, z2); },
         "syev8: the eigenvalue vector has 3 elements and not 2"},
        {[&] { denseop::syev8(Mat8(2, 3), w2, z23); },
         "syev8: the eigenvector matrix is 2 x 3 and not 2 x 2"},
        {[&] { denseop::syev8(Mat8(1, 2), w2, z2); },
         "syev8: the matrix is 1 x 2 and not at least 2 x 2"},
        {[&] { denseop::syev4(Mat4(2, 2), f2, y3); },
         "syev4: the eigenvalue vector has 2 elements and not 3"},
        {[&] { denseop::syev4(Mat4(2, 1), f2, y2); },
         "syev4: the matrix is 2 x 1 and not at least 2 x 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrown_by(c.call), contract_violation(c.message));
    // The job letter is case sensitive: lowercase v is rejected.
    Mat8 a(2, 2);
    EXPECT_EQ(thrown_by([&] { liball::LA_SYEV(a, w2, 'v'); }),
              contract_violation("LA_SYEV: job v is neither V nor N"));
}

TEST(LaSyev, ShapesItCannotTakeLeaveEverythingAsItWas) {
    // A non-square matrix, and later an eigenvalue vector shorter than the order, raise nothing
    // and change neither argument.
    Mat8 a(2, 3, 4.0);
    std::vector<double> w = {9, 9};
    liball::LA_SYEV(a, w, 'V');
    EXPECT_EQ(a, Mat8(2, 3, 4.0));
    EXPECT_EQ(w, (std::vector<double>{9, 9}));
    Mat8 b(2, 2, 4.0);
    std::vector<double> w1 = {9};
    liball::LA_SYEV(b, w1, 'V');
    EXPECT_EQ(b, Mat8(2, 2, 4.0));
    EXPECT_EQ(w1, (std::vector<double>{9}));
}
