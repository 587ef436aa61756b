/*
 * Checks the packed storage of symmetric matrices: a lower triangle kept column by column in one
 * vector, with positions from pos_symm and the order recovered from the vector's length by
 * packed_order. The pack and unpack routines move between that layout and a square matrix. The
 * Packed traits bind each Cholesky, inverse, determinant and solve member of one precision, so one
 * typed suite runs the same checks on double and float. Elements past the first n(n+1)/2 are
 * expected to stay as they are, and the fixture captures the console so messages and printed
 * matrices can be compared.
 */
#include "liball/denseop_packed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "liball/denseop_chol.hpp"
#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/thrown.hpp"

namespace denseop = liball::denseop;
using liball::Index;
using liball::Mat;
using liball::Mat4;
using liball::Mat8;

namespace {

using PackedTest = testsupport::ConsoleTest;

// ---- positions and conversions

TEST_F(PackedTest, PositionsRunDownEachColumnFromTheDiagonal) {
    struct Case {
        Index i, j, pos;
    } n3[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {2, 2, 4}, {3, 2, 5}, {3, 3, 6}};
    // Position (3,2) of order 3: column 1 holds three elements, so column 2 starts at 4 and row 3
    // is one further, at 5; swapping the indices gives the same position.
    for (const Case& c : n3) {
        EXPECT_EQ(denseop::pos_symm(c.i, c.j, 3), c.pos) << c.i << "," << c.j;
        EXPECT_EQ(denseop::pos_symm(c.j, c.i, 3), c.pos) << c.j << "," << c.i;
    }
    // For any order: consecutive down a column, and the next column starts right after.
    for (Index n : {1, 2, 7, 2047}) {
        EXPECT_EQ(denseop::pos_symm(1, 1, n), 1);
        Index expected = 1;
        // The expected position counts up by one over the lower triangle in column order, so any
        // gap or overlap between columns fails at once.
        for (Index j = 1; j <= n; ++j)
            for (Index i = j; i <= n; ++i) ASSERT_EQ(denseop::pos_symm(i, j, n), expected++);
        // The last position is the triangle's size; for n = 7 that is 28.
        EXPECT_EQ(expected - 1, n * (n + 1) / 2);
    }
}

TEST_F(PackedTest, PackReadsTheLowerTriangleAndUnpackFillsBoth) {
    Mat8 a(2, 2);
    a(0, 0) = 1, a(0, 1) = 9, a(1, 0) = 2, a(1, 1) = 3;
    std::vector<double> v{-1, -1, -1, 42};
    // Only the lower triangle is read, so the 9 above the diagonal is ignored, and the fourth
    // element stays 42 because an order-2 triangle fills only three.
    denseop::packit8(a, v);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 42}));

    Mat8 full(2, 3, 5.0);  // every column is cleared, also beyond n
    // The order comes from the matrix's 2 rows, so the first three elements are used.
    denseop::unpackit8(v, full);
    Mat8 expected(2, 3);
    expected(0, 0) = 1, expected(0, 1) = expected(1, 0) = 2, expected(1, 1) = 3;
    EXPECT_EQ(full, expected);

    // The same layout as pos_symm, in the 4-byte members too.
    const Index n = 5;
    Mat4 m(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = j; i < n; ++i) m(i, j) = m(j, i) = static_cast<float>(10 * i + j);
    std::vector<float> p(n * (n + 1) / 2);
    denseop::packit4(m, p);
    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= n; ++j)
            EXPECT_EQ(p[denseop::pos_symm(i, j, n) - 1], m(i - 1, j - 1));
    Mat4 back(n, n, -3.0f);
    denseop::unpackit4(p, back);
    EXPECT_EQ(back, m);
}

TEST_F(PackedTest, ShapesThatDoNotFitAreContractViolations) {
    using testsupport::contract_violation, testsupport::thrown_by;
    std::vector<double> v(2), x(3);
    Mat8 a(2, 2);
    // A 2 x 2 matrix needs three elements, one more than the vector holds.
    EXPECT_EQ(thrown_by([&] { denseop::packit8(Mat8(2, 2), v); }),
              contract_violation("packit8: a matrix of 2 rows needs as many columns and a vector "
                                 "of 3 elements; it has 2 columns and 2 elements"));
    EXPECT_EQ(thrown_by([&] { denseop::unpackit8(v, a); }),
              contract_violation("unpackit8: a matrix of 2 rows needs as many columns and a "
                                 "vector of 3 elements; it has 2 columns and 2 elements"));
    // The solution has three elements while the right-hand side has two.
    EXPECT_EQ(thrown_by([&] { denseop::solvs8t(std::vector<double>(3), v, x); }),
              contract_violation("solvs8t: the right-hand side has 2 elements, fewer than the 3 "
                                 "of the solution"));
}

// The order is the largest n with n(n+1)/2 <= length, over the whole range the 4-byte square
// root covers and beyond it.
TEST_F(PackedTest, OrderFromTheLength) {
    struct Case {
        std::size_t length;
        Index n;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 1},
                 {3, 2},
                 {5, 2},
                 {6, 3},
                 {2096128, 2047},
                 {2096127, 2046},
                 {2098176, 2048},
                 {2098175, 2047},
                 {500500500, 31638}};
    // 2096128 is exactly 2047 * 2048 / 2, so one less gives 2046, and 2098176, the triangle of
    // 2048, gives 2048.
    for (const Case& c : cases) EXPECT_EQ(denseop::detail::packed_order(c.length), c.n) << c.length;
    Index n = 0;
    for (std::size_t m = 0; m <= 2100000; ++m) {
        while ((n + 1) * (n + 2) / 2 <= static_cast<Index>(m)) ++n;
        ASSERT_EQ(denseop::detail::packed_order(m), n) << m;
    }
}

// ---- the packed members, both precisions

template <class T>
struct Packed;

// Binds the double members so that the typed tests can call them through one name.
template <>
struct Packed<double> {
    static constexpr auto chols = &denseop::chols8t;
    static constexpr auto invcs = &denseop::invcs8t;
    static constexpr auto solvs = &denseop::solvs8t;
    static constexpr auto fdets = &denseop::fdets8p;
    static constexpr auto fchols = &denseop::fchols8t;
    static constexpr auto finvcs = &denseop::finvcs8t;
    static constexpr auto fsolvs = &denseop::fsolvs8t;
};

template <>
struct Packed<float> {
    static constexpr auto chols = &denseop::chols4t;
    static constexpr auto invcs = &denseop::invcs4t;
    static constexpr auto solvs = &denseop::solvs4t;
    static constexpr auto fdets = &denseop::fdets4p;
    static constexpr auto fchols = &denseop::fchols4t;
    static constexpr auto finvcs = &denseop::finvcs4t;
    static constexpr auto fsolvs = &denseop::fsolvs4t;
};

// Runs each typed test once with double and once with float.
template <class T>
class PackedFamily : public PackedTest {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(PackedFamily, Precisions);

// [[4,2],[2,5]] packed, with two trailing elements that are ignored (length 5: order 2).
TYPED_TEST(PackedFamily, MembersWorkOnTheUnpackedMatrixAndPackBack) {
    using T = TypeParam;
    using P = Packed<T>;
    const std::vector<T> v{4, 2, 5, 77, 88};

    std::vector<T> f = v;
    std::int32_t rank = -1;
    // The Cholesky factor of [[4,2],[2,5]] is 2, then 2 / 2 = 1, then sqrt(5 - 1) = 2, written in
    // place over the first three elements.
    P::chols(f, &rank);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(f, (std::vector<T>{2, 1, 2, 77, 88}));
    EXPECT_EQ(P::fchols(v), f);

    std::vector<T> g = v;
    rank = -1;
    // The inverse is [[5,-2],[-2,4]] / 16, that is 0.3125, -0.125 and 0.25, all exact in float as
    // well.
    P::invcs(g, &rank);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(g, (std::vector<T>{0.3125, -0.125, 0.25, 77, 88}));
    EXPECT_EQ(P::finvcs(v), g);

    // The determinant is 4 * 5 - 2 * 2 = 16.
    EXPECT_EQ(P::fdets(v), T(16));

    const std::vector<T> b{8, 9, 6};
    std::vector<T> x(2, T(-1));
    rank = -1;
    // Only the first two elements of b are used: [[5,-2],[-2,4]] / 16 times (8, 9) gives 22/16 =
    // 1.375 and 20/16 = 1.25.
    P::solvs(v, b, x, &rank);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(x, (std::vector<T>{1.375, 1.25}));
    EXPECT_EQ(P::fsolvs(v, b), (std::vector<T>{1.375, 1.25, 0}));  // size(b), beyond n 0

    EXPECT_EQ(v, (std::vector<T>{4, 2, 5, 77, 88}));
}

TYPED_TEST(PackedFamily, DroppedPivotAndUnusedTrailingElement) {
    using T = TypeParam;
    using P = Packed<T>;
    std::vector<T> v{4, 2, 1};  // [[4,2],[2,1]]: second pivot dropped
    std::int32_t rank = -1;
    // After the first column 2, 1, the second pivot is 1 - 1 * 1 = 0, so it is dropped, its column
    // is zeroed and the rank is 1.
    P::chols(v, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(v, (std::vector<T>{2, 0, 0}));

    // Seven elements: order 3, the seventh stays.  [[4,2,2],[2,1,1],[2,1,3]].
    std::vector<T> w{4, 2, 2, 1, 1, 3, -5};
    // Row 2 depends on row 1 and is dropped, so the result is the inverse of [[4,2],[2,3]], which
    // is [[3,-2],[-2,4]] / 8, with zeros in row and column 2.
    P::invcs(w, &rank);
    EXPECT_EQ(rank, 2);
    const std::vector<T> expected{0.375, 0, -0.25, 0, 0, 0.5, -5};
    for (std::size_t k = 0; k < w.size(); ++k) {
        // Dropped positions must be exactly zero, while the others may carry float rounding.
        if (expected[k] == 0)
            EXPECT_EQ(w[k], 0) << k;
        else
            EXPECT_NEAR(w[k], expected[k], 1e-6) << k;
    }
}

TYPED_TEST(PackedFamily, NegativePivotNamesTheRowOfTheUnpackedMatrix) {
    using T = TypeParam;
    const std::vector<T> v{1, 0, 0, 1, 0, -1};  // diag(1, 1, -1)
    // The third pivot is negative, which ends the run; the message names row 3 of the full matrix,
    // not a packed position.
    EXPECT_THROW(Packed<T>::fdets(v), liball::RunEnded);
    EXPECT_EQ(this->console.str(), " Matrix not semipositive-definite, row  3\n");
}

TEST_F(PackedTest, PrinterShowsTheFullSymmetricMatrix) {
    const std::vector<double> v{1, 2, 3, 99};
    std::ostringstream unit;
    // Length 4 gives order 2, so the 99 is not shown, and the title goes on its own line before
    // the rows.
    denseop::printm8p(v, "packed", "%5.1f", &unit);
    EXPECT_EQ(unit.str(), "packed\n  1.0  2.0\n  2.0  3.0\n");
    const std::vector<float> v4{1, 2, 3};
    // With no title and no stream given, only the rows appear, and they go to the captured
    // console.
    denseop::printm4p(v4, std::nullopt, "%4.0f");
    EXPECT_EQ(console.str(), "   1   2\n   2   3\n");
}

}  // namespace
