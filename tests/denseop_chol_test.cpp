/*
 * Tests the Cholesky members (factor, solve, inverse, determinant) in both precisions, with the
 * Members table binding one test body to either the 8-byte or the 4-byte functions. Small matrices
 * with hand-derived results check every member, including pivots dropped under denseop_tol. Other
 * tests check the error line and RunEnded on a negative pivot, how the tolerance is compared, that
 * 4-byte sums are formed in 8 bytes, and the contract messages for shapes that do not fit. A
 * singular fixture of order 403 compares the blocked factorisation with the column-by-column
 * references defined here. Tests that change denseop_tol rely on CholTest::TearDown to restore it.
 */
#include "liball/denseop_chol.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "liball/run.hpp"
#include "support/console_capture.hpp"
#include "support/matrices.hpp"
#include "support/thrown.hpp"

namespace denseop = liball::denseop;
using liball::Index;
using liball::Mat;
using liball::Mat4;
using liball::Mat8;
using testsupport::from_rows;

namespace {

// The named members of one precision, so that one test body checks both families.
template <class T>
struct Members;

// 8-byte members; tolerance is relative and is applied by expect_close as tolerance times scale.
template <>
struct Members<double> {
    static constexpr auto chols = &denseop::chols8;
    static constexpr auto fchols = &denseop::fchols8;
    static constexpr auto solvs = &denseop::solvs8;
    static constexpr auto solvsf = &denseop::solvs8f;
    static constexpr auto fsolvs = &denseop::fsolvs8;
    static constexpr auto invcs = &denseop::invcs8;
    static constexpr auto finvcs = &denseop::finvcs8;
    static constexpr auto fdets = &denseop::fdets8;
    static constexpr double tolerance = 1e-12;
};

// 4-byte members with a looser tolerance for single-precision rounding; it stays a double because
// expect_close compares in double.
template <>
struct Members<float> {
    static constexpr auto chols = &denseop::chols4;
    static constexpr auto fchols = &denseop::fchols4;
    static constexpr auto solvs = &denseop::solvs4;
    static constexpr auto solvsf = &denseop::solvs4f;
    static constexpr auto fsolvs = &denseop::fsolvs4;
    static constexpr auto invcs = &denseop::invcs4;
    static constexpr auto finvcs = &denseop::finvcs4;
    static constexpr auto fdets = &denseop::fdets4;
    static constexpr double tolerance = 1e-5;
};

// Expected zeros must be exact (cleared rows and columns, the upper triangle); other values
// agree to the precision's rounding, relative to scale.
template <class T>
void expect_close(double expected, double actual, double scale, const std::string& where) {
    // An exact comparison for zero means a cleared row or upper-triangle entry left as a tiny
    // nonzero fails here, even though it would pass a tolerance test.
    if (expected == 0)
        EXPECT_EQ(actual, 0) << where;
    else
        EXPECT_NEAR(actual, expected, Members<T>::tolerance * scale) << where;
}

template <class T>
void expect_matrix(const Mat<T>& expected, const Mat<T>& actual, double scale,
                   const std::string& what) {
    // ASSERT stops the helper on a shape mismatch, so the element loop never indexes outside
    // actual.
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
    for (Index j = 0; j < expected.cols(); ++j)
        for (Index i = 0; i < expected.rows(); ++i)
            expect_close<T>(expected(i, j), actual(i, j), scale,
                            what + " (" + std::to_string(i) + "," + std::to_string(j) + ")");
}

template <class T>
void expect_vector(const std::vector<T>& expected, const std::vector<T>& actual, double scale,
                   const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i)
        expect_close<T>(expected[i], actual[i], scale, what + " [" + std::to_string(i) + "]");
}

class CholTest : public testsupport::ConsoleTest {
protected:
    // Restores the tolerance after every test, so a test that sets denseop_tol (to 0, 5 or 1e-2
    // below) cannot affect the next; the other tests assume 1e-50.
    void TearDown() override { denseop::denseop_tol = 1e-50; }
};

template <class T>
class CholFamily : public CholTest {};
using Precisions = ::testing::Types<double, float>;
// Each TYPED_TEST runs twice, once with T = double and once with T = float.
TYPED_TEST_SUITE(CholFamily, Precisions);

// ---- small matrices with known results, through every member

struct SmallCase {
    const char* name;
    Index n;
    std::vector<double> a;  // by rows
    // Number of retained pivots.
    std::int32_t rank;
    // Expected factor by rows: the lower triangle, with dropped rows and the whole upper triangle
    // zero.
    std::vector<double> factor;
    std::vector<double> inverse;
    // Product of the squared retained pivots, so 1 when no pivot is retained.
    double det;
    std::vector<double> b;
    std::vector<double> x;
};

const double r2 = std::sqrt(2.0);

// Worked cases: for [[4,2],[2,5]], L11 = 2, L21 = 2/2 = 1 and L22 = sqrt(5-1) = 2, so det =
// (2*2)^2 = 16. For [[4,2],[2,1]] the second pivot is 1 - 1*1 = 0, so row 2 is cleared (L21
// included), det = 2^2 = 4 and x = (8/4, 0). In the 3x3 case pivot 2 is dropped and pivot 3 is 3 -
// 1*1 = 2, so det = 4*2 = 8 and the inverse is that of the kept block [[4,2],[2,3]]. The value
// -1e-60 is below the tolerance, so it is dropped, not reported.
const SmallCase small_cases[] = {
    {"empty", 0, {}, 0, {}, {}, 1, {}, {}},
    {"positive definite",
     2,
     {4, 2, 2, 5},
     2,
     {2, 0, 1, 2},
     {0.3125, -0.125, -0.125, 0.25},
     16,
     {8, 9},
     {1.375, 1.25}},
    {"upper triangle not read",
     2,
     {4, 99, 2, 5},
     2,
     {2, 0, 1, 2},
     {0.3125, -0.125, -0.125, 0.25},
     16,
     {8, 9},
     {1.375, 1.25}},
    {"second pivot dropped", 2, {4, 2, 2, 1}, 1, {2, 0, 0, 0}, {0.25, 0, 0, 0}, 4, {8, 4}, {2, 0}},
    {"middle pivot dropped",
     3,
     {4, 2, 2, 2, 1, 1, 2, 1, 3},
     2,
     {2, 0, 0, 0, 0, 0, 1, 0, r2},
     {0.375, 0, -0.25, 0, 0, 0, -0.25, 0, 0.5},
     8,
     {6, 7, 5},
     {1, 0, 1}},
    {"tiny negative pivot", 1, {-1e-60}, 0, {0}, {0}, 1, {3}, {0}},
    {"all zero",
     3,
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     0,
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0},
     1,
     {1, 2, 3},
     {0, 0, 0}},
};

TYPED_TEST(CholFamily, SmallMatricesThroughEveryMember) {
    using T = TypeParam;
    using M = Members<T>;
    for (const SmallCase& c : small_cases) {
        SCOPED_TRACE(c.name);
        const Mat<T> a = from_rows<T>(c.n, c.a);
        const Mat<T> factor = from_rows<T>(c.n, c.factor);
        const Mat<T> inverse = from_rows<T>(c.n, c.inverse);

        // rank starts at -1 before each call, so a member that never writes it fails the rank
        // check.
        Mat<T> f = a;
        std::int32_t rank = -1;
        M::chols(f, &rank);
        EXPECT_EQ(rank, c.rank);
        expect_matrix(factor, f, 1, "chols");
        expect_matrix(factor, M::fchols(a), 1, "fchols");

        Mat<T> g = a;
        rank = -1;
        M::invcs(g, &rank);
        EXPECT_EQ(rank, c.rank);
        expect_matrix(inverse, g, 1, "invcs");
        expect_matrix(inverse, M::finvcs(a), 1, "finvcs");

        // The determinant is checked relative to itself; rank-0 cases have det 1, so the scale is
        // never zero.
        expect_close<T>(c.det, M::fdets(a), c.det, "fdets");

        // One element more than n: the solve clears it.
        std::vector<T> b(c.b.begin(), c.b.end()), x_expected(c.x.begin(), c.x.end());
        // Element n holds 99 before the solve and x_expected holds 0 there, so solvs and solvsf
        // must zero it, not leave it.
        b.push_back(T(99));
        x_expected.push_back(T(0));
        std::vector<T> x = b;
        Mat<T> s = a;
        rank = -1;
        M::solvs(s, x, &rank);
        EXPECT_EQ(rank, c.rank);
        expect_vector(x_expected, x, 1, "solvs");
        expect_matrix(factor, s, 1, "solvs leaves the factor");

        // y starts at -7, so solvsf must write every element, the extra one included.
        std::vector<T> y(b.size(), T(-7));
        rank = -1;
        M::solvsf(a, b, y, &rank);
        EXPECT_EQ(rank, c.rank);
        expect_vector(x_expected, y, 1, "solvsf");

        // fsolvs returns only n elements, so it is compared with c.x without the extra one.
        const std::vector<T> z = M::fsolvs(a, b);
        expect_vector(std::vector<T>(c.x.begin(), c.x.end()), z, 1, "fsolvs");

        // The function forms and solvsf work on copies.
        EXPECT_EQ(a, from_rows<T>(c.n, c.a));
        EXPECT_EQ(b.back(), T(99));
    }
}

// A dropped row is cleared in every column of a wider array; the rest of the columns
// beyond n stays as it was.
TYPED_TEST(CholFamily, DroppedRowClearedBeyondTheSquareBlock) {
    using T = TypeParam;
    // The square block has second pivot 1 - 1*1 = 0; column 2 lies beyond the block.
    Mat<T> a(2, 3);
    a(0, 0) = 4, a(0, 1) = 2, a(0, 2) = 7;
    a(1, 0) = 2, a(1, 1) = 1, a(1, 2) = 8;
    std::int32_t rank = -1;
    Members<T>::chols(a, &rank);
    EXPECT_EQ(rank, 1);
    Mat<T> expected(2, 3);
    expected(0, 0) = 2, expected(0, 2) = 7;
    // Row 1 is zeroed in all three columns (8 becomes 0). Row 0 keeps 7 beyond the block, and its
    // upper entry 2 becomes 0.
    EXPECT_EQ(a, expected);
}

// ---- negative pivots end the run with the row number, in every member

TYPED_TEST(CholFamily, NegativePivotEndsTheRunNamingTheRow) {
    using T = TypeParam;
    using M = Members<T>;
    // Identity of order 100 with -1 at (70,70). That pivot is negative and far outside the
    // tolerance, and the message counts rows from 1, giving row 71.
    Mat<T> big(100, 100);
    for (Index i = 0; i < 100; ++i) big(i, i) = 1;
    big(70, 70) = -1;
    // For [[1,2],[2,1]] the second pivot is 1 - 2*2 = -3, reported as row 2.
    struct Case {
        Mat<T> a;
        const char* line;
    } cases[] = {{from_rows<T>(2, {1, 2, 2, 1}), " Matrix not semipositive-definite, row  2\n"},
                 {big, " Matrix not semipositive-definite, row  71\n"}};
    for (const Case& c : cases) {
        std::vector<T> b(c.a.rows(), T(1)), x(c.a.rows());
        // In-place members work on a fresh copy w, so no call alters c.a for the calls after it.
        const std::function<void()> calls[] = {
            [&] {
                Mat<T> w = c.a;
                M::chols(w, nullptr);
            },
            [&] { M::fchols(c.a); },
            [&] {
                Mat<T> w = c.a;
                M::solvs(w, x, nullptr);
            },
            [&] { M::solvsf(c.a, b, x, nullptr); },
            [&] { M::fsolvs(c.a, b); },
            [&] {
                Mat<T> w = c.a;
                M::invcs(w, nullptr);
            },
            [&] { M::finvcs(c.a); },
            [&] { M::fdets(c.a); },
        };
        for (std::size_t k = 0; k < std::size(calls); ++k) {
            // Cleared before each call so the comparison sees only the line that this member wrote
            // before throwing.
            this->console.clear();
            EXPECT_THROW(calls[k](), liball::RunEnded) << "member " << k;
            EXPECT_EQ(this->console.str(), c.line) << "member " << k;
        }
    }
}

// ---- the tolerance

TEST_F(CholTest, ToleranceIsReadAtEachCallAndComparedStrictly) {
    // A pivot equal to the tolerance is kept, because the drop test is strictly less than.
    Mat8 a = from_rows<double>(1, {1e-50});
    std::int32_t rank = -1;
    denseop::chols8(a, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(a(0, 0), std::sqrt(1e-50));

    denseop::denseop_tol = 5;  // the first pivot 4 is now dropped, the second (5) kept
    a = from_rows<double>(2, {4, 2, 2, 5});
    // Once row 0 is dropped its column is cleared, so the second pivot is a22 = 5 itself, not 5 -
    // 1*1.
    denseop::chols8(a, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(a, from_rows<double>(2, {0, 0, 0, std::sqrt(5.0)}));
    // chols4 reads the same denseop_tol.
    Mat4 a4 = from_rows<float>(2, {4, 2, 2, 5});
    denseop::chols4(a4, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(a4, from_rows<float>(2, {0, 0, 0, std::sqrt(5.0f)}));
    // Dropping pivots writes nothing to the console.
    EXPECT_EQ(console.str(), "");
}

TEST_F(CholTest, FourByteMemberComparesWithTheEightByteTolerance) {
    // A zero pivot is below the default tolerance of 1e-50, so it is dropped.
    Mat4 a = from_rows<float>(1, {0});
    std::int32_t rank = -1;
    denseop::chols4(a, &rank);
    EXPECT_EQ(rank, 0);
    EXPECT_EQ(a(0, 0), 0.0f);
    // 1e-40 is a 4-byte subnormal, far above the 8-byte tolerance: kept.
    a = from_rows<float>(1, {1e-40f});
    denseop::chols4(a, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(a(0, 0), std::sqrt(1e-40f));
}

// With the tolerance at 0 an exactly zero pivot would divide by zero; it is dropped instead.
TYPED_TEST(CholFamily, ZeroPivotWithZeroToleranceIsDroppedNotDividedBy) {
    using T = TypeParam;
    denseop::denseop_tol = 0;
    const Mat<T> a = from_rows<T>(2, {4, 2, 2, 1});
    std::int32_t rank = -1;
    Mat<T> f = a;
    Members<T>::chols(f, &rank);
    EXPECT_EQ(rank, 1);
    EXPECT_EQ(f, from_rows<T>(2, {2, 0, 0, 0}));
    const std::vector<T> b{8, 4};
    // fsolvs handles the zero pivot the same way: 8/4 = 2 for the kept row and 0 for the dropped
    // one.
    EXPECT_EQ(Members<T>::fsolvs(a, b), (std::vector<T>{2, 0}));
}

// L(2,1) = 1 + 2^-12 is a 4-byte real but its square is not: formed in 8 bytes the second
// pivot is exactly 2^-24, formed in 4 bytes it would be 2^-23.
TEST_F(CholTest, FourByteSumsAreFormedInEightBytes) {
    // l21 squared is 1 + 2^-11 + 2^-24. The last term is half a float ulp of 1, so the float
    // square rounds to even, 1 + 2^-11. In 8 bytes a22 - l21^2 = 2^-23 - 2^-24 = 2^-24.
    const float l21 = 1.0f + std::ldexp(1.0f, -12);
    const float a22 = 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -23);
    Mat4 a = from_rows<float>(2, {1, l21, l21, a22});
    // No rank pointer is passed. Since A(0,0) = 1, L21 is l21 exactly.
    denseop::chols4(a);
    EXPECT_EQ(a(1, 0), l21);
    // sqrt(2^-24) = 2^-12, the value only the 8-byte sum yields.
    EXPECT_EQ(a(1, 1), std::ldexp(1.0f, -12));
}

TEST_F(CholTest, FourByteDeterminantIsTheEightByteOneRounded) {
    // A fixed seed gives the same matrix on every run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-1, 1);
    Mat4 a(6, 6);
    for (Index j = 0; j < 6; ++j)
        for (Index i = 0; i < 6; ++i) a(i, j) = u(gen);
    Mat4 spd(6, 6);
    Mat8 spd8(6, 6);
    for (Index j = 0; j < 6; ++j)
        for (Index i = 0; i < 6; ++i) {
            // A A' plus 0.1 on the diagonal is symmetric positive definite. The same float sums go
            // into spd and spd8, so both members see identical input.
            float s = i == j ? 0.1f : 0.0f;
            for (Index k = 0; k < 6; ++k) s += a(i, k) * a(j, k);
            spd(i, j) = s;
            spd8(i, j) = s;
        }
    // Exact equality: fdets4 must be the 8-byte determinant rounded once.
    EXPECT_EQ(denseop::fdets4(spd), static_cast<float>(denseop::fdets8(spd8)));
}

TEST_F(CholTest, ShapesThatDoNotFitAreContractViolationsNamingTheMember) {
    using testsupport::contract_violation, testsupport::thrown_by;
    // 3 rows and 2 columns; the members need at least as many columns as rows.
    Mat8 tall(3, 2);
    Mat4 tall4(3, 2);
    std::vector<double> x(3), short_x(1);
    std::vector<float> short_x4(1);
    Mat8 a = from_rows<double>(2, {4, 2, 2, 5});
    const std::string tall_message = "a matrix of 3 rows needs at least as many columns, it has 2";
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // solvs8f wants a right-hand side at least as long as its output x (3), not just n = 2, while
    // fsolvs4 wants n = 2.
    const std::vector<Case> cases = {
        {[&] { denseop::chols8(tall); }, "chols8: " + tall_message},
        {[&] { denseop::chols4(tall4); }, "chols4: " + tall_message},
        {[&] { denseop::fdets8(tall); }, "fdets8: " + tall_message},
        {[&] { denseop::finvcs4(tall4); }, "finvcs4: " + tall_message},
        {[&] { denseop::solvs8(a, short_x); },
         "solvs8: the solution vector has 1 elements, at least 2 are needed"},
        {[&] { denseop::solvs8f(a, short_x, x); },
         "solvs8f: the right-hand side has 1 elements, at least 3 are needed"},
        {[&] { denseop::fsolvs4(Mat4(2, 2), short_x4); },
         "fsolvs4: the right-hand side has 1 elements, at least 2 are needed"},
    };
    // thrown_by captures what the call throws, and the result is compared with the expected
    // contract violation.
    for (const Case& c : cases) EXPECT_EQ(thrown_by(c.call), contract_violation(c.message));
}

// ---- the blocked factorisation against the column-by-column algorithm

// The column-by-column generalised factor, sums in 8-byte precision, values stored as T.
template <class T>
std::int32_t reference_factor(Mat<T>& a) {
    // Row i's pivot d is A(i,i) minus the squares of row i so far. A dropped row and its column
    // are zeroed in full, so they add nothing to later sums.
    const Index n = a.rows();
    std::int32_t r = 0;
    for (Index i = 0; i < n; ++i) {
        double s = 0;
        for (Index k = 0; k < i; ++k) s += double(a(i, k)) * a(i, k);
        const double d = a(i, i) - s;
        // Same drop rule as the members: strictly less than on |d|, so tiny negatives are dropped
        // and only larger negatives reach EXPECT_GT.
        if (std::abs(d) < denseop::denseop_tol) {
            for (Index k = 0; k < n; ++k) a(i, k) = a(k, i) = 0;
            continue;
        }
        EXPECT_GT(d, 0) << "fixture not positive semi-definite at " << i;
        T root;
        // For float, the root is taken of d rounded to float, while the sums and the division
        // below stay in 8 bytes.
        if constexpr (std::is_same_v<T, float>)
            root = std::sqrt(static_cast<float>(d));
        else
            root = std::sqrt(d);
        a(i, i) = root;
        ++r;
        for (Index k = i + 1; k < n; ++k) {
            double t = 0;
            for (Index l = 0; l < i; ++l) t += double(a(k, l)) * a(i, l);
            a(k, i) = static_cast<T>((a(k, i) - t) / root);
        }
    }
    // Clears the upper triangle, as the expected factors in small_cases do.
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < j; ++i) a(i, j) = 0;
    return r;
}

// Forward and back substitution with row sums, as the factor is defined.
template <class T>
std::vector<T> reference_solve(const Mat<T>& l, const std::vector<T>& b) {
    // Rows whose diagonal is not positive were dropped. Their z and x stay 0, as in the small
    // cases' solutions.
    const Index n = l.rows();
    std::vector<T> z(n, 0), x(n, 0);
    for (Index i = 0; i < n; ++i) {
        if (!(l(i, i) > 0)) continue;
        double s = 0;
        for (Index k = 0; k < i; ++k) s += double(l(i, k)) * z[k];
        z[i] = static_cast<T>((b[i] - s) / l(i, i));
    }
    // L' x = z reads column i of L below the diagonal, l(k,i).
    for (Index i = n - 1; i >= 0; --i) {
        if (!(l(i, i) > 0)) continue;
        double s = 0;
        for (Index k = i + 1; k < n; ++k) s += double(l(k, i)) * x[k];
        x[i] = static_cast<T>((z[i] - s) / l(i, i));
    }
    return x;
}

// Column by column inverse from the factor, overwriting it.
template <class T>
void reference_inverse(Mat<T>& a) {
    // Column i of the inverse: w = L^-1 e_i from i downward (entries above i are zero), then L'^-1
    // w back up to i. Only column i and row i are written, and later columns read only a(k,l) with
    // k >= l > i, so overwriting in place is sound.
    const Index n = a.rows();
    const double tol = denseop::denseop_tol;
    std::vector<T> w(n);
    for (Index i = 0; i < n; ++i) {
        std::fill(w.begin() + i, w.end(), T(0));
        // A diagonal at or below tol marks a dropped pivot. Its w stays 0 from the fill, so its
        // row and column of the inverse come out zero.
        if (std::abs(double(a(i, i))) > tol) w[i] = static_cast<T>(1.0 / a(i, i));
        for (Index k = i + 1; k < n; ++k) {
            double s = 0;
            for (Index l = i; l < k; ++l) s += double(a(k, l)) * w[l];
            if (std::abs(double(a(k, k))) > tol) w[k] = static_cast<T>(-s / a(k, k));
        }
        for (Index k = n - 1; k >= i; --k) {
            double s = 0;
            for (Index l = k + 1; l < n; ++l) s += double(a(l, k)) * w[l];
            if (std::abs(double(a(k, k))) > tol) w[k] = static_cast<T>((w[k] - s) / a(k, k));
        }
        for (Index k = i; k < n; ++k) a(k, i) = a(i, k) = w[k];
    }
}

// B B' for B = I + small noise, with rows of B cleared or replaced by sums of earlier rows:
// their pivots are zero up to rounding.  Several of them sit at the boundaries of the
// column blocks of the factorisation and one is the first row.
template <class T>
Mat<T> singular_fixture(Index n, const std::vector<Index>& zero_rows,
                        const std::vector<Index>& sum_rows) {
    // Fixed seeds make the fixture identical on every run.
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> u(-0.02, 0.02);
    Mat8 b(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = 0; i < n; ++i) b(i, j) = (i == j) + u(gen);
    // Each sum row adds two earlier rows, e.g. row 25 = row 8 + row 13. Row 300 uses row 100,
    // which has already been replaced but is still a combination of earlier rows.
    for (Index i : sum_rows)
        for (Index j = 0; j < n; ++j) b(i, j) = b(i / 3, j) + b(i / 2 + 1, j);
    // Zero rows are cleared after the sums; no listed sum row draws on rows 0, 50 or 402.
    for (Index i : zero_rows)
        for (Index j = 0; j < n; ++j) b(i, j) = 0;
    Mat<T> a(n, n);
    for (Index j = 0; j < n; ++j)
        for (Index i = j; i < n; ++i) {
            double s = 0;
            for (Index k = 0; k < n; ++k) s += b(i, k) * b(j, k);
            a(i, j) = static_cast<T>(s);
            // A NaN upper triangle would spread into any result of a member that read it.
            if (i > j) a(j, i) = std::numeric_limits<T>::quiet_NaN();  // never read
        }
    return a;
}

TYPED_TEST(CholFamily, BlockedAgreesWithColumnByColumnOnDroppedPivots) {
    using T = TypeParam;
    using M = Members<T>;
    denseop::denseop_tol = 1e-2;  // far above rounding, far below the retained pivots
    const Index n = 403;
    const std::vector<Index> zero_rows{0, 50, 402}, sum_rows{25, 26, 100, 201, 300, 333};
    const Mat<T> a = singular_fixture<T>(n, zero_rows, sum_rows);
    // Three cleared rows plus six sum rows each drop one pivot: 403 - 9 = 394.
    const std::int32_t expected_rank = n - 9;
    const double scale = 10;  // |A| and the solutions are of order 1 to 10

    Mat<T> ref = a;
    ASSERT_EQ(reference_factor(ref), expected_rank);
    Mat<T> f = a;
    std::int32_t rank = -1;
    M::chols(f, &rank);
    EXPECT_EQ(rank, expected_rank);
    // The set of dropped pivots must match exactly, checked one by one before the element
    // comparison.
    for (Index i = 0; i < n; ++i) EXPECT_EQ(f(i, i) == 0, ref(i, i) == 0) << i;
    expect_matrix(ref, f, scale, "factor");

    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<T> b(n);
    for (T& v : b) v = static_cast<T>(u(gen));
    expect_vector(reference_solve(ref, b), M::fsolvs(a, b), scale, "solution");

    Mat<T> ref_inverse = ref;
    reference_inverse(ref_inverse);
    expect_matrix(ref_inverse, M::finvcs(a), scale, "inverse");

    // det A is the square of the product of the retained pivots of L. It is compared as a ratio,
    // so the check stays relative however large that product grows.
    double p = 1;
    for (Index i = 0; i < n; ++i)
        if (ref(i, i) != 0) p *= ref(i, i);
    EXPECT_NEAR(M::fdets(a) / (p * p), 1.0, 1e3 * M::tolerance);
}

}  // namespace
