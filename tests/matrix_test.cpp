/*
 * Tests the matrix types: zeroed or filled storage, copies, moves, assignment and release on both
 * sides of the mapped-storage size, NoRoom for impossible shapes, identity and leading_block,
 * MatRef views and nested blocks, death on out-of-range indices, and mirror_lower.
 */
#include "liball/matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "support/matrices.hpp"

using liball::Index;
using liball::Mat;
using liball::Mat4;
using liball::Mat8;
using liball::MatRef;
using testsupport::from_rows;

namespace {

// Shapes on both sides of the size from which storage is mapped (4 MB: 524288 doubles).
struct Shape {
    const char* name;
    Index rows, cols;
};
// 1024 x 511 is 523264 doubles, just under 524288; 1024 x 513 is 525312, just over, so each size
// class is used.
const Shape shapes[] = {{"small", 3, 4}, {"just below", 1024, 511}, {"large", 1024, 513}};

// Element (i, j) holds a value that names its place.
Mat8 numbered(Index rows, Index cols) {
    Mat8 a(rows, cols);
    for (Index j = 0; j < cols; ++j)
        for (Index i = 0; i < rows; ++i) a(i, j) = static_cast<double>(i * 1000 + j);
    return a;
}

bool all_equal(const Mat8& a, double v) {
    return std::all_of(a.values().begin(), a.values().end(), [v](double x) { return x == v; });
}

TEST(MatStorage, NewMatricesAreZeroOrTheirInitialValueAtEverySize) {
    for (const Shape& s : shapes) {
        Mat8 zero(s.rows, s.cols);
        ASSERT_EQ(zero.size(), s.rows * s.cols) << s.name;
        EXPECT_TRUE(all_equal(zero, 0.0)) << s.name;
        EXPECT_TRUE(all_equal(Mat8(s.rows, s.cols, -2.5), -2.5)) << s.name;
    }
    // An empty shape holds no storage, and a negative row count gives size 0 rather than a
    // failure.
    EXPECT_EQ(Mat8(0, 7).data(), nullptr);
    EXPECT_EQ(Mat8(-3, 7).size(), 0);
}

TEST(MatStorage, CopiesAreEqualAndIndependentAtEverySize) {
    for (const Shape& s : shapes) {
        const Mat8 a = numbered(s.rows, s.cols);
        Mat8 copy(a);
        EXPECT_EQ(copy, a) << s.name;
        // The copy must have its own storage, which the write below then checks by leaving the
        // source unchanged.
        EXPECT_NE(copy.data(), a.data()) << s.name;
        copy(s.rows - 1, s.cols - 1) = -1;
        EXPECT_EQ(a(s.rows - 1, s.cols - 1), static_cast<double>((s.rows - 1) * 1000 + s.cols - 1));
    }
}

// Each assignment frees the target's old storage, of the other size class or its own.
TEST(MatStorage, AssignmentsAcrossTheMappedSizeKeepValuesAndFreeTheOldStorage) {
    for (const Shape& from : shapes)
        for (const Shape& to : shapes) {
            const std::string what = std::string(from.name) + " into " + to.name;
            const Mat8 source = numbered(from.rows, from.cols);

            Mat8 copied = numbered(to.rows, to.cols);
            // Every pair of size classes is tried, so the old storage being replaced may be mapped
            // or not.
            copied = source;
            EXPECT_EQ(copied, source) << what;

            Mat8 moving(source);
            const double* storage = moving.data();
            Mat8 moved = numbered(to.rows, to.cols);
            moved = std::move(moving);
            // Move assignment hands over the source's buffer itself and leaves the source empty.
            EXPECT_EQ(moved.data(), storage) << what;
            EXPECT_EQ(moved, source) << what;
            EXPECT_EQ(moving.rows(), 0) << what;
            EXPECT_EQ(moving.data(), nullptr) << what;
        }
}

TEST(MatStorage, MoveConstructionTakesTheStorageAndReleaseFreesIt) {
    for (const Shape& s : shapes) {
        Mat8 a = numbered(s.rows, s.cols);
        const double* storage = a.data();
        Mat8 b(std::move(a));
        EXPECT_EQ(b.data(), storage) << s.name;
        EXPECT_EQ(a.size(), 0) << s.name;
        // release frees the storage and leaves a 0 x 0 matrix with no data.
        b.release();
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(b.rows(), 0);
        EXPECT_EQ(b.cols(), 0);
    }
}

// The size a matrix could not have (NoRoom's), 0 when it could.
template <class M>
std::size_t no_room_for(Index rows, Index cols) {
    try {
        // Only the construction can throw here; NoRoom carries the byte count it could not get.
        M m(rows, cols);
    } catch (const liball::bigalloc::NoRoom& e) {
        return e.bytes;
    }
    return 0;
}

TEST(MatStorage, AShapeBeyondAnyMemoryIsNoRoomWithItsSize) {
    constexpr std::size_t beyond = liball::bigalloc::beyond_any_size;
    const struct {
        Index rows, cols;
        std::size_t bytes8, bytes4;
    } too_large[] = {
        {Index{1} << 40, Index{1} << 40, beyond, beyond},  // the element count overflows
        {Index{1} << 31, Index{1} << 31, beyond, beyond},  // the byte count overflows
        {Index{1} << 22, Index{1} << 23, std::size_t{1} << 48,
         std::size_t{1} << 47},  // no such memory
    };
    // 2^40 x 2^40 is 2^80 elements, past 64 bits; 2^31 x 2^31 is 2^62 elements and 2^65 bytes;
    // 2^22 x 2^23 is 2^45 elements, 2^48 bytes as doubles and 2^47 as floats.
    for (const auto& s : too_large) {
        EXPECT_EQ(no_room_for<Mat8>(s.rows, s.cols), s.bytes8) << s.rows << " x " << s.cols;
        EXPECT_EQ(no_room_for<Mat4>(s.rows, s.cols), s.bytes4) << s.rows << " x " << s.cols;
    }
}

TEST(MatIdentity, OnesOnTheDiagonalOnly) {
    EXPECT_EQ(Mat4::identity(3), from_rows<float>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_EQ(Mat8::identity(0).size(), 0);
}

TEST(LeadingBlock, TheFirstColumnsUpToTheNumberOfRows) {
    const Mat8 wide = from_rows({{1, 2, 3}, {4, 5, 6}});
    const Mat8 narrow = from_rows({{1, 2}, {3, 4}, {5, 6}});
    // The block keeps all rows and the first min(rows, cols) columns: 2 of a 2 x 3 matrix, and all
    // 2 of a 3 x 2 one.
    EXPECT_EQ(liball::leading_block<double>(wide), from_rows({{1, 2}, {4, 5}}));
    EXPECT_EQ(liball::leading_block<double>(narrow), narrow);
    EXPECT_EQ(liball::leading_block<float>(wide), from_rows<float>({{1, 2}, {4, 5}}));
    const Mat4 single = from_rows<float>({{0.1f, 2}, {3, 4}});
    // Converting from float keeps 0.1f's own value, which is not the double 0.1.
    EXPECT_EQ(liball::leading_block<double>(single)(0, 0), static_cast<double>(0.1f));
}

// ---- views

static_assert(std::is_convertible_v<MatRef<double>, MatRef<const double>>);
// A read-only view must not become a writable one.
static_assert(!std::is_convertible_v<MatRef<const double>, MatRef<double>>);
static_assert(std::is_same_v<decltype(std::declval<const Mat8&>().view()), MatRef<const double>>);
static_assert(std::is_same_v<decltype(std::declval<Mat8&>().view()), MatRef<double>>);

TEST(MatRef, ElementsOfAMatrixViewAreItsElements) {
    Mat8 a = numbered(5, 4);
    const MatRef<double> v = a.view();
    EXPECT_EQ(v.rows(), 5);
    EXPECT_EQ(v.cols(), 4);
    // A view of a whole matrix has its row count as leading dimension.
    EXPECT_EQ(v.ld(), 5);
    for (Index j = 0; j < 4; ++j)
        for (Index i = 0; i < 5; ++i) EXPECT_EQ(&v(i, j), &a(i, j)) << i << "," << j;
    EXPECT_EQ(Mat8().view().ld(), 1);  // BLAS wants a leading dimension of at least 1
}

// Blocks of a 5 x 4 matrix: each element of the block is the element of the matrix at the
// block's offset, the columns of the block a stride of 5 apart.
TEST(MatRef, BlocksAddressTheMatrixAtTheirOffset) {
    Mat8 a = numbered(5, 4);
    const struct {
        Index i0, j0, rows, cols;
    } blocks[] = {{0, 0, 5, 4}, {1, 1, 3, 2}, {4, 0, 1, 4},
                  {0, 3, 5, 1}, {2, 2, 0, 2}, {5, 4, 0, 0}};
    for (const auto& b : blocks) {
        const MatRef<double> v = a.view().block(b.i0, b.j0, b.rows, b.cols);
        const std::string what = "block at " + std::to_string(b.i0) + "," + std::to_string(b.j0);
        ASSERT_EQ(v.rows(), b.rows) << what;
        ASSERT_EQ(v.cols(), b.cols) << what;
        EXPECT_EQ(v.ld(), 5) << what;
        // The block starts at i0 + j0 * 5: for (1, 1) that is element 6.
        EXPECT_EQ(v.data(), a.data() + b.i0 + b.j0 * 5) << what;
        for (Index j = 0; j < b.cols; ++j)
            for (Index i = 0; i < b.rows; ++i) {
                EXPECT_EQ(v(i, j), a(b.i0 + i, b.j0 + j)) << what;
                EXPECT_EQ(v.col(j)[static_cast<std::size_t>(i)], v(i, j)) << what;
            }
    }
}

TEST(MatRef, WritesThroughABlockOfABlockReachTheMatrixOnly) {
    Mat8 a(6, 5);
    // The offsets add up, so inner(0, 0) is a(2, 2), and inner.col(1)[0] is a(2, 3).
    const MatRef<double> inner = a.view().block(1, 1, 4, 3).block(1, 1, 2, 2);
    inner(0, 0) = 1;
    inner(1, 1) = 2;
    inner.col(1)[0] = 3;
    Mat8 want(6, 5);
    want(2, 2) = 1;
    want(3, 3) = 2;
    want(2, 3) = 3;
    EXPECT_EQ(a, want);
}

TEST(MatRef, AViewOverPlainStorageWithAWiderStride) {
    double storage[12] = {0, 1, 2, -1, 10, 11, 12, -1, 20, 21, 22, -1};  // 3 x 3, ld 4
    const MatRef<const double> v(storage, 3, 3, 4);
    EXPECT_EQ(v(2, 0), 2);
    // Column 2 starts at 2 * 4 = 8, so v(0, 2) is storage[8] and the padding at 3, 7 and 11 is
    // never seen.
    EXPECT_EQ(v(0, 2), 20);
    EXPECT_EQ(v.block(1, 1, 2, 2)(1, 1), 22);
    EXPECT_EQ(v.ptr(3, 0), storage + 3);  // the end of a column, as BLAS may be given
    EXPECT_EQ(v.col(1).size(), 3u);
    EXPECT_EQ(v.col(1).back(), 12);
}

TEST(MatRefDeathTest, AnIndexOutsideTheViewStopsTheProgram) {
    Mat8 a(5, 4);
    const MatRef<double> v = a.view().block(1, 1, 2, 2);
    // The block is 2 x 2: row 2, column -1 and a sub-block needing rows 1 and 2 all fall outside
    // it.
    EXPECT_DEATH(v(2, 0), "");
    EXPECT_DEATH(v(0, -1), "");
    EXPECT_DEATH(v.block(1, 0, 2, 1), "");
}

TEST(MatDeathTest, AColumnOutsideTheMatrixStopsTheProgram) {
    Mat8 a(3, 2);
    const Mat8& c = a;
    for (Index j : {Index{-1}, Index{2}}) {
        EXPECT_DEATH(a.col(j), "") << j;
        EXPECT_DEATH(c.col(j), "") << j;
    }
    // Columns are contiguous, so column 1 starts one row count (3) past the start.
    EXPECT_EQ(a.col(1).data(), a.data() + 3);
    EXPECT_EQ(c.col(1).size(), 3u);
}

}  // namespace

TEST(MirrorLower, CopiesTheLowerTriangleAcrossTileEdges) {
    // Sizes run around 64 and past twice it, with 0 and 1 as edge cases.
    for (Index n : {0, 1, 2, 63, 64, 65, 130}) {
        Mat8 a(n, n);
        for (Index j = 0; j < n; ++j)
            for (Index i = 0; i < n; ++i)
                a(i, j) = i >= j ? 1000.0 * static_cast<double>(i) + static_cast<double>(j) : -1.0;
        // Afterwards a(i, j) should be 1000 * max(i, j) + min(i, j), the lower entry copied up.
        liball::mirror_lower(a);
        for (Index j = 0; j < n; ++j)
            for (Index i = 0; i < n; ++i)
                ASSERT_EQ(a(i, j), 1000.0 * static_cast<double>(std::max(i, j)) +
                                       static_cast<double>(std::min(i, j)))
                    << n << ' ' << i << ' ' << j;
    }
}
